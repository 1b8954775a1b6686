#include "core/unicode.h"

#include <gtest/gtest.h>

namespace qa {
namespace {

TEST(Unicode, LowerCaseFullMapping) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"Élan", "élan"},
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ-2", "οδος-2"},
      // "." can sit inside a word, so a sigma followed by ".TXT" is not at the word's end.
      {"ΣΟΦΟΣ.TXT", "σοφοσ.txt"},
      {"İ", "i\xCC\x87"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"  notes.  ", "notes."},
      {"\t\n\v\f\r x \x1C", "x \x1C"},  // U+001C is a control, not White_Space
      {"\xC2\xA0x\xC2\x85", "x"},       // NO-BREAK SPACE, NEXT LINE
      {"\xE3\x80\x80\xE2\x80\x83x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // ideographic, em, LS, PS
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // ZERO WIDTH SPACE has no White_Space property
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qa
