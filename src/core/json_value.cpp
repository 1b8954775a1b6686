/*
 * Builds the wording that decode messages use for values found in the input, and offers two small
 * lookups into a Value that has been read whole. describe dispatches on the variant. Integers
 * print as they are, doubles go through plain_decimal, and strings pass through echoed and then
 * the local quoted escaper. find_member scans from the back, so the last of any repeated keys
 * wins. as_string takes its result directly, and a null pointer passes through as none.
 */
#include "core/json_value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/console.h"

namespace qa::json {
namespace {

// Quotes a text with the escapes of a debugging view: the JSON-like backslash escapes for quote,
// backslash, tab, CR, LF and NUL, \u{hex} for the other control characters, the rest as is.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string plain_decimal(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // Shortest round-trip digits in scientific form, then spelled out without the exponent.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // If to_chars fails, the view is empty, no 'e' is found and the result falls back to "NaN".
  const std::string_view sci(buffer, ec == std::errc() ? end : buffer);
  const size_t e_at = sci.find('e');
  if (e_at == std::string_view::npos) return "NaN";

  std::string_view mantissa = sci.substr(0, e_at);
  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  // The digits reach the decimal point or beyond it, so zeros pad up to the point. 150.0 is
  // "1.5e+02": the digits are "15", n is 2, one zero is added, giving "150.0". 1e21 gets 21 zeros.
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    // Here exponent < n-1, so at least one digit follows the point. 12.5 is "1.25e+01", which
    // splits into "12" and "5".
    out += digits.substr(0, static_cast<size_t>(exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<size_t>(exponent) + 1);
  } else {
    // 0.0125 is "1.25e-02": -exponent-1 gives one zero after "0.", then the digits give "0.0125".
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe(const Number& number) {
  if (const auto* u = std::get_if<uint64_t>(&number)) return fmt::format("integer `{}`", *u);
  if (const auto* i = std::get_if<int64_t>(&number)) return fmt::format("integer `{}`", *i);
  return fmt::format("floating point `{}`", plain_decimal(std::get<double>(number)));
}

std::string describe_string(std::string_view text) {
  return "string " + quoted(echoed(text));
}

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(const Number& n) const { return describe(n); }
    std::string operator()(const std::string& s) const { return describe_string(s); }
    std::string operator()(const Value::Array&) const { return "sequence"; }
    std::string operator()(const Value::Object&) const { return "map"; }
  };
  return std::visit(Describe{}, value.data);
}

const Value* find_member(const Value& value, std::string_view key) {
  const auto* object = std::get_if<Value::Object>(&value.data);
  if (object == nullptr) return nullptr;
  for (auto it = object->rbegin(); it != object->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

const std::string* as_string(const Value* value) {
  return value == nullptr ? nullptr : std::get_if<std::string>(&value->data);
}

}  // namespace qa::json
