// The JSON reader on its own: what a whole document reads as (the kind of each number included),
// and each refusal's text with the position where the reader stopped.

#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_record.h"

namespace qa::json {
namespace {

// A value as one line: numbers with the kind the reader chose, strings as their raw bytes.
std::string render(const Value& value) {
  struct Render {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Number& n) const {
      if (const auto* u = std::get_if<uint64_t>(&n)) return "u64 " + std::to_string(*u);
      if (const auto* i = std::get_if<int64_t>(&n)) return "i64 " + std::to_string(*i);
      return "f64 " + plain_decimal(std::get<double>(n));
    }
    std::string operator()(const std::string& s) const { return '"' + s + '"'; }
    std::string operator()(const Value::Array& array) const {
      std::string out = "[";
      for (const auto& element : array) out += (out.size() > 1 ? "," : "") + render(element);
      return out + "]";
    }
    std::string operator()(const Value::Object& object) const {
      std::string out = "{";
      for (const auto& [key, member] : object) {
        out += (out.size() > 1 ? "," : "") + key + ":" + render(member);
      }
      return out + "}";
    }
  };
  return std::visit(Render{}, value.data);
}

// The document read whole, rendered, or the refusal's message.
std::string read(std::string_view input) {
  auto value = decode_document(input, [](Reader& reader) { return reader.read_value(); });
  return value ? render(*value) : value.error().message();
}

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(JsonReader, DocumentsReadAsValuesOrRefusalsWithTheirPosition) {
  const Case cases[] = {
      // Numbers: unsigned while they fit 64 bits, signed when negative, a double otherwise.
      {"0", "u64 0"},
      {" 18446744073709551615 ", "u64 18446744073709551615"},
      {"18446744073709551616", "f64 18446744073709552000.0"},
      {"-9223372036854775808", "i64 -9223372036854775808"},
      {"-9223372036854775809", "f64 -9223372036854776000.0"},
      {"-0", "f64 -0.0"},
      {"1.5e3", "f64 1500.0"},
      {"25E-2", "f64 0.25"},
      {"5e+0", "f64 5.0"},
      {"1e-400", "f64 0.0"},
      {"1e400", "number out of range at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      // Strings: escapes undone, UTF-8 kept, surrogate pairs joined.
      {R"("a\n\t\"\\\/\u00e9")", "\"a\n\t\"\\/\xc3\xa9\""},
      {"\"\xc3\xa9\xe2\x82\xac\"", "\"\xc3\xa9\xe2\x82\xac\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      // Arrays and objects: members in order, repeats kept.
      {R"([1,-1,{"a":null,"a":[true,false]},{}])", "[u64 1,i64 -1,{a:null,a:[true,false]},{}]"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      // Literals, whitespace, what follows the value, and lines.
      {"\t\r\n null ", "null"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      // Depth: 127 levels are read, the 128th is refused where it opens.
      {nested(127), nested(127)},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << "input: " << c.input;
}

TEST(JsonReader, SkippedMembersAreCheckedForSyntaxOnlyAtAnyDepth) {
  static constexpr std::array<std::string_view, 1> kFields = {"a"};
  const RecordShape shape{"struct R", "struct R with 1 element", kFields};
  // The record's one field, or the refusal's message.
  auto field_of = [&](std::string_view input) -> std::string {
    std::string a;
    auto read = decode_document(input, [&](Reader& reader) -> DecodeResult<std::string> {
      auto record = read_record(reader, shape, [&](Reader& r, size_t) -> DecodeResult<void> {
        auto text = read_string(r);
        if (!text) return fail(std::move(text).error());
        a = std::move(*text);
        return {};
      });
      if (!record) return fail(std::move(record).error());
      return a;
    });
    return read ? *read : read.error().message();
  };
  // Unknown members are only checked, never held: a deep one must not exhaust the stack.
  EXPECT_EQ(field_of(R"({"z":)" + nested(1'000'000) + R"(,"a":"x"})"), "x");
  EXPECT_EQ(field_of("{\"z\":\"\xff\",\"a\":\"x\"}"), "x");
  // Skipped, a trailing comma is a missing value; read, it is a trailing comma (see above).
  EXPECT_EQ(field_of(R"({"z":[1,],"a":"x"})"), "expected value at line 1 column 9");
}

}  // namespace
}  // namespace qa::json
