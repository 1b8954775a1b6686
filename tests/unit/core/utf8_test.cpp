#include "core/utf8.h"

#include <gtest/gtest.h>

namespace qa {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(Utf8Lossy, OneReplacementPerMaximalIllFormedSubsequence) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"Grüße €😀", "Grüße €😀"},
      {"a\xFF"
       "b",
       std::string("a") + kFffd + "b"},
      // A truncated 3-byte sequence is one maximal subpart.
      {"\xE2\x82", repeat_fffd(1)},
      {"\xE2\x82x", repeat_fffd(1) + "x"},
      // Surrogates and overlongs: every byte is its own subsequence.
      {"\xED\xA0\x80", repeat_fffd(3)},
      {"\xC0\xAF", repeat_fffd(2)},
      {"\xF4\x90\x80\x80", repeat_fffd(4)},
      // The Unicode standard's example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       std::string("a") + repeat_fffd(3) + "b" + repeat_fffd(1) + "c" + repeat_fffd(2) + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'A', U'é', U'€', U'😀'}) append_utf8(out, c);
  EXPECT_EQ(out, "Aé€😀");
}

// The boundaries of every sequence length decode back to the value encoded; a text with any
// ill-formed sequence decodes to nothing rather than to a part of it.
TEST(Utf8, DecodeReadsEveryLengthAndRefusesIllFormedText) {
  const std::u32string scalars = {U'\0',    U'\x7F',   U'\x80',    U'\x7FF',
                                  U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'};
  std::string encoded;
  for (char32_t c : scalars) append_utf8(encoded, c);
  EXPECT_EQ(decode_utf8(encoded), scalars);
  EXPECT_EQ(decode_utf8(""), std::u32string());
  for (std::string_view bad :
       {"a\xFF", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "ok\xF4\x90\x80\x80"}) {
    EXPECT_EQ(decode_utf8(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qa
