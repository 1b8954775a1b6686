/*
 * Checks to_compact_json: no whitespace, object keys sorted by their bytes, and string escapes
 * only for the quote, the backslash and control characters below 0x20.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

namespace qa {
namespace {

TEST(JsonWriter, CompactWithKeysInByteOrder) {
  // "Z" (0x5A) sorts before "a", and "é" (0xC3 0xA9) after every ASCII key.
  Json value = {{"y", -1920}, {"name", "Écran"}, {"Z", true}, {"é", nullptr}, {"a", {1, 2}}};
  EXPECT_EQ(to_compact_json(value), R"({"Z":true,"a":[1,2],"name":"Écran","y":-1920,"é":null})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const std::string text = std::string("\b\t\n\f\r\x01\x1f\"\\/\x7f") + "\u2028é😀";
  EXPECT_EQ(to_compact_json(Json(text)),
            std::string(R"("\b\t\n\f\r\u0001\u001f\"\\/)") + "\x7f" + "\u2028é😀\"");
}

TEST(JsonWriter, IllFormedUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(to_compact_json(Json(std::string("a\xFFz"))), "\"a\xEF\xBF\xBDz\"");
}

}  // namespace
}  // namespace qa
