/*
 * Reads a JSON number as an int64, accepting either integer form and refusing a double as the
 * wrong type.
 */
#include "core/json_record.h"

#include <limits>

namespace qa::json {

DecodeResult<int64_t> read_i64(Reader& reader) {
  return reader.read_number("i64", [](const Number& number) -> DecodeResult<int64_t> {
    if (const auto* u = std::get_if<uint64_t>(&number)) {
      // Values of 9223372036854775808 and above fit only uint64, so they are refused as an invalid
      // value.
      if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(invalid_value(describe(number), "i64"));
      }
      return static_cast<int64_t>(*u);
    }
    if (const auto* i = std::get_if<int64_t>(&number)) return *i;
    return fail(invalid_type(describe(number), "i64"));
  });
}

}  // namespace qa::json
