#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qa::json {

// A JSON number as the reader holds it: a non-negative integer that fits 64 bits, a negative one
// that fits 64 bits, or anything else (fraction, exponent, larger integers, -0) as a double.
using Number = std::variant<uint64_t, int64_t, double>;

// A JSON value read whole, for data that a decoder holds back before it knows what to make of it.
// Object members keep their order and their repeats.
struct Member;

struct Value {
  using Array = std::vector<Value>;
  // Not std::pair: a pair of the still incomplete Value cannot be named inside the variant.
  using Object = std::vector<Member>;

  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data;
};

struct Member {
  std::string key;
  Value value;
};

// The value of an object's member, the last one when the key repeats; none for a missing member
// or a value that is not an object.
const Value* find_member(const Value& value, std::string_view key);

// The text of a string value; none for any other value (or no value).
const std::string* as_string(const Value* value);

// How a value found in the input is named in messages: "null", "boolean `true`",
// "integer `-1`", "floating point `1.0`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);
std::string describe(const Number& number);
std::string describe_string(std::string_view text);

// A double in plain decimal with the shortest digits that read back as the same double, and
// ".0" when there is no decimal point: 1e21 → "1000000000000000000000.0", 5e-324 → "0.000…5".
std::string plain_decimal(double value);

}  // namespace qa::json
