// Every line of the reference table: the input decoded as its record type gives the recorded
// record, or exactly the recorded message. DECODE_CASES names another table file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input/command.h"
#include "signal/identity.h"
#include "signal/records.h"

namespace qa {
namespace {

using nlohmann::json;

// Decodes standard base64 by pushing 6 bits per alphabet character and emitting a byte whenever 8
// or more bits are pending; any other character, padding included, is skipped. Example: in "TQ==",
// T=19 and Q=16 give the 12 bits 010011010000, so (1232 >> 4) & 0xFF = 77, 'M', is emitted and 4
// bits are left over.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // padding
    // Older bits shift out of the 32-bit word without harm: at most 12 bits are ever pending, and
    // only those are read.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// One table row: ok selects whether value (the decoded record as JSON) or error (the exact
// message) is expected, and line is the file line used in failure reports.
struct Case {
  size_t line = 0;
  std::string type;
  std::string input;
  bool ok = false;
  json value;
  std::string error;
};

std::vector<Case> load_cases() {
  const char* override_path = std::getenv("DECODE_CASES");
  // DECODE_CASES replaces the bundled table path; QA_TEST_DATA must be a string literal, since it
  // is joined to the file name as adjacent literals.
  const std::string path = override_path ? override_path : QA_TEST_DATA "/decode-cases.jsonl";
  std::ifstream in(path);
  // EXPECT rather than ASSERT, because ASSERT works only in functions returning void; an
  // unreadable file gives an empty list, which the test then refuses.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<Case> cases;
  std::string text;
  // Counting starts at 1 and includes skipped blank lines, so reported numbers match the file; a
  // malformed row makes json::parse throw, and at() throws on a missing field.
  for (size_t line = 1; std::getline(in, text); ++line) {
    if (text.empty()) continue;
    const json row = json::parse(text);
    Case c;
    c.line = line;
    c.type = row.at("type").get<std::string>();
    c.input = base64_decode(row.at("input_b64").get<std::string>());
    c.ok = row.at("ok").get<bool>();
    if (c.ok) {
      c.value = row.at("value");
    } else {
      c.error = row.at("error").get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

json to_json(const Registered& r) {
  return {{"session", r.session},
          {"code", r.code},
          {"token", r.token},
          {"machine_token", r.machine_token}};
}

json to_json(const Identity& i) {
  return {{"machine_id", i.machine_id}, {"secret", i.secret}, {"machine_token", i.machine_token}};
}

json to_json(const Polled& p) {
  json messages = json::array();
  for (const auto& m : p.messages) messages.push_back({{"id", m.id}, {"body", m.body}});
  return {{"messages", messages}};
}

json to_json(const Command& c) {
  struct ToJson {
    json operator()(const Move& m) const { return {{"variant", "Move"}, {"x", m.x}, {"y", m.y}}; }
    json operator()(const Button& b) const {
      return {{"variant", "Button"}, {"button", b.button}, {"down", b.down}};
    }
    json operator()(const Scroll& s) const {
      return {{"variant", "Scroll"}, {"dx", s.dx}, {"dy", s.dy}};
    }
    json operator()(const Key& k) const {
      return {{"variant", "Key"}, {"name", k.name}, {"down", k.down}};
    }
    json operator()(const Text& t) const { return {{"variant", "Text"}, {"text", t.text}}; }
    json operator()(const CtrlAltDel&) const { return {{"variant", "CtrlAltDel"}}; }
    json operator()(const SelectScreen& s) const {
      return {{"variant", "SelectScreen"}, {"index", s.index}};
    }
  };
  return std::visit(ToJson{}, c.value);
}

// The decoded record as JSON, or the error message.
Result<json> decode(const std::string& type, std::string_view input) {
  // Errors pass through unchanged, so their messages can be compared with the table's.
  auto as_json = [](auto&& result) -> Result<json> {
    if (!result) return std::unexpected(result.error());
    return to_json(*result);
  };
  if (type == "Registered") return as_json(Registered::from_json(input));
  if (type == "Identity") return as_json(Identity::from_json(input));
  if (type == "Polled") return as_json(Polled::from_json(input));
  if (type == "Command") return as_json(Command::from_json(input));
  return fail("unknown record type " + type);
}

// Numbers compare by value: floats as doubles (the sign of zero included), integers exactly.
bool same(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    // If either side is a float, both compare as doubles, so 1 equals 1.0 while 0.0 and -0.0
    // differ by their sign bit.
    if (a.is_number_float() || b.is_number_float()) {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<uint64_t>() == b.get<uint64_t>();
    }
    // With one side signed and the other unsigned, a negative value never matches; otherwise both
    // compare as unsigned 64-bit values.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const json& u = a.is_number_unsigned() ? a : b;
      const json& s = a.is_number_unsigned() ? b : a;
      return s.get<int64_t>() >= 0 && u.get<uint64_t>() == static_cast<uint64_t>(s.get<int64_t>());
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // The sizes already match, so finding every key of a in b with an equal value means both hold
    // the same keys.
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key) || !same(value, b.at(key))) return false;
    }
    return true;
  }
  // Strings, booleans and null fall through to ordinary equality.
  return a == b;
}

TEST(DecodeCases, EveryLineDecodesAsRecorded) {
  const auto cases = load_cases();
  ASSERT_FALSE(cases.empty());
  size_t failures = 0;
  for (const auto& c : cases) {
    const auto got = decode(c.type, c.input);
    std::string problem;
    // The four mismatches: a value was expected but an error came, the value differs, an error was
    // expected but a value came, or the error message differs.
    if (c.ok && !got) {
      problem = "expected " + c.value.dump() + ", got error: " + got.error().message();
    } else if (c.ok && !same(*got, c.value)) {
      problem = "expected " + c.value.dump() + ", got " + got->dump();
    } else if (!c.ok && got) {
      problem = "expected error: " + c.error + ", got " + got->dump();
    } else if (!c.ok && got.error().message() != c.error) {
      problem = "expected error: " + c.error + "\n     got error: " + got.error().message();
    }
    if (problem.empty()) continue;
    ++failures;
    ADD_FAILURE() << "line " << c.line << " (" << c.type << ") input "
                  << json(c.input).dump(-1, ' ', false, json::error_handler_t::replace) << "\n"
                  << problem;
    if (failures >= 40) {
      ADD_FAILURE() << "stopping after 40 failing lines";
      break;
    }
  }
}

}  // namespace
}  // namespace qa
