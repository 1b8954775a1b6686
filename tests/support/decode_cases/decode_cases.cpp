/*
 * Runs a recorded table of decoder inputs and expected results against the decoders a test passes
 * in. load_cases reads one JSON row per line, base64-decodes the input and keeps either the
 * expected value or the expected error text; check_decode_cases feeds each row to the decoder of
 * its type and compares with same, which matches numbers by value rather than by JSON number kind.
 * Rows of a recorded type absent from the map are skipped, but every type given must match at
 * least one row.
 */
#include "support/decode_cases/decode_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace qa {
namespace {

using nlohmann::json;

// The decoders that the table was recorded with; their rows are split between the folders' tests.
constexpr std::array<std::string_view, 4> kRecordedTypes = {"Command", "Registered", "Identity",
                                                            "Polled"};

// Skips every character outside the alphabet, padding included, and emits a byte whenever eight
// bits have gathered: "TWE=" yields 19, 22, 4, hence the bytes 77 and 97, "Ma". Only the low bits
// are read, so older bits may shift out.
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
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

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
  // An unreadable file is reported and yields no rows, which the caller's ASSERT_FALSE then stops
  // on.
  const std::string path = override_path ? override_path : QA_TEST_DATA "/decode-cases.jsonl";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<Case> cases;
  std::string text;
  for (size_t line = 1; std::getline(in, text); ++line) {
    // Empty lines are skipped but still counted, so reported line numbers match the file.
    if (text.empty()) continue;
    // A malformed row throws out of the loop, as does at() on a missing field.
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

// Numbers compare by value: floats as doubles (the sign of zero included), integers exactly.
bool same(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) {
      const double x = a.get<double>();
      const double y = b.get<double>();
      // -0.0 equals 0.0 under ==, so signbit tells them apart; an integer 1 against a float 1.0
      // still matches.
      return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<uint64_t>() == b.get<uint64_t>();
    }
    // A signed and an unsigned integer match only when the signed one is non-negative: -1 never
    // equals 18446744073709551615.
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
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key) || !same(value, b.at(key))) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

void check_decode_cases(const std::map<std::string, DecodeAsJson>& decoders) {
  const auto cases = load_cases();
  ASSERT_FALSE(cases.empty());
  std::map<std::string, size_t> rows;
  size_t failures = 0;
  for (const auto& c : cases) {
    // A row of a type outside the recorded set fails at once, whichever decoders this test passes.
    if (std::ranges::find(kRecordedTypes, c.type) == kRecordedTypes.end()) {
      ADD_FAILURE() << "line " << c.line << ": no test decodes the record type " << c.type;
      continue;
    }
    const auto decoder = decoders.find(c.type);
    if (decoder == decoders.end()) continue;
    ++rows[c.type];
    // Past 40 failures, rows are still counted for the final check but no longer decoded.
    if (failures >= 40) continue;
    const auto got = decoder->second(c.input);
    std::string problem;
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
    if (failures == 40) ADD_FAILURE() << "stopping after 40 failing lines";
  }
  // rows[type] inserts zero for a type no row named, which EXPECT_GT then reports.
  for (const auto& [type, decoder] : decoders) {
    EXPECT_GT(rows[type], 0u) << "no row decodes as " << type;
  }
}

}  // namespace qa
