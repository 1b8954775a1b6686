// Faults that the reference table cannot show clearly: depth of skipped values, the wrapper
// around service-reply errors, the tag table and the plain-decimal spelling of doubles.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json_value.h"
#include "input/command.h"
#include "signal/records.h"

namespace qa {
namespace {

// Builds depth levels of empty arrays: depth opening brackets, then depth closing ones.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DecodeFocused, SkippedMembersMayNestBeyondAnyStackDepth) {
  // Unknown members are only checked, never held; a deep one must not exhaust the stack.
  const std::string reply =
      R"({"session":"s","code":"c","token":"t","machine_token":"m","z":)" + nested(1'000'000) + "}";
  // This succeeds even though the same nesting in a held-back Command member is refused in the
  // next test.
  const auto decoded = Registered::from_json(reply);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->machine_token, "m");
}

TEST(DecodeFocused, HeldBackCommandMembersStopAtTheDepthLimit) {
  // Here z is held back rather than skipped, so its nesting meets the limit. The outer object is
  // level 1, so the 127th bracket, at column 154 after the 27-character prefix, is level 128, the
  // first one refused.
  const auto decoded =
      Command::from_json(R"({"t":"text","text":"a","z":)" + nested(1'000'000) + "}");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "recursion limit exceeded at line 1 column 154");
}

TEST(DecodeFocused, ValidateJsonValueAcceptsOneValueOfAnyKind) {
  // The last accepted text repeats a key, so this check does not refuse duplicates.
  for (const char* ok : {"null", " 1 ", "\"x\"", "[1,{\"a\":[]}]", "{\"a\":1,\"a\":2}"}) {
    EXPECT_TRUE(validate_json_value(ok)) << ok;
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const auto& bad :
       {Bad{"", "EOF while parsing a value at line 1 column 0"},
        Bad{"{} x", "trailing characters at line 1 column 4"},
        Bad{"<html>", "expected value at line 1 column 1"},
        Bad{"[\"\\ud800\"]", "unexpected end of hex escape at line 1 column 9"}}) {
    const auto status = validate_json_value(bad.text);
    ASSERT_FALSE(status) << bad.text;
    EXPECT_EQ(status.error().message(), bad.message);
  }
  // 127 levels pass and 128 fail, the same limit the Command decode meets.
  EXPECT_FALSE(validate_json_value(nested(128)));
  EXPECT_TRUE(validate_json_value(nested(127)));
}

TEST(DecodeFocused, InvalidResponseKeepsTheWholeMessageAndNoCauses) {
  const auto decoded = Polled::from_json("{\"messages\":null}");
  ASSERT_FALSE(decoded);
  // invalid_response puts a prefix before the decode message and makes one flat error, with no
  // causes, so its long form equals its message.
  const Error error = invalid_response(decoded.error());
  EXPECT_EQ(error.message(),
            "réponse invalide: invalid type: null, expected a sequence at line 1 column 16");
  EXPECT_TRUE(error.causes().empty());
  EXPECT_EQ(error.long_form(), error.message());
}

TEST(DecodeFocused, MessageDecodesOnItsOwn) {
  // A message also decodes alone, from a two-element array of id and body; the id can hold the
  // smallest int64.
  const auto decoded = Message::from_json(R"([-9223372036854775808,"b"])");
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->id, INT64_MIN);
  EXPECT_EQ(decoded->body, "b");
}

TEST(DecodeFocused, TagsMapToVariantNumbersByteForByte) {
  const std::pair<const char*, size_t> known[] = {
      {"move", 0}, {"button", 1},       {"scroll", 2},       {"key", 3},
      {"text", 4}, {"ctrl_alt_del", 5}, {"select_screen", 6}};
  for (const auto& [tag, kind] : known) {
    const auto got = command_kind_from_tag(tag);
    ASSERT_TRUE(got) << tag;
    EXPECT_EQ(*got, kind) << tag;
  }
  // Tags match byte for byte, with no case folding, no trimming and no hyphenated spelling. The
  // error repeats the tag and lists all seven.
  for (const char* unknown : {"Move", " move", "move ", "", "ctrl-alt-del"}) {
    const auto got = command_kind_from_tag(unknown);
    ASSERT_FALSE(got) << unknown;
    EXPECT_EQ(got.error().message(),
              fmt::format("unknown variant `{}`, expected one of `move`, `button`, `scroll`, "
                          "`key`, `text`, `ctrl_alt_del`, `select_screen`",
                          unknown));
  }
}

TEST(DecodeFocused, DoublesAreSpelledInPlainDecimal) {
  // No result uses an exponent. Integral values end in ".0", shortest round-trip digits are padded
  // with zeros (as the 1.2345678901234568e+29 case shows), and negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},           {-0.0, "-0.0"},
      {0.1, "0.1"},           {1e21, "1000000000000000000000.0"},
      {1.5e-7, "0.00000015"}, {123.456, "123.456"},
      {-2.5, "-2.5"},         {1.2345678901234568e+29, "123456789012345680000000000000.0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(json::plain_decimal(value), text);
  // The smallest subnormal and a value near the top of the range show that very long spellings are
  // written in full.
  EXPECT_EQ(json::plain_decimal(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(json::plain_decimal(1e308), "1" + std::string(308, '0') + ".0");
}

}  // namespace
}  // namespace qa
