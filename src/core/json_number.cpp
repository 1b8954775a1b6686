// Number parsing of the JSON reader. The value of a number with a fraction or an exponent is
// worked out from its significant digits (up to 19, as an integer) and a power of ten, multiplied
// or divided once; numbers that overflow a double are refused rather than read as infinity.
// Exponents and error positions are tracked digit by digit, because the messages name the byte
// where the reader gave up.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/json_reader.h"

namespace qa::json {
namespace {

// The powers of ten 10^0 through 10^308, indexed by the exponent. 1e308 is the largest that a
// double holds, so f64_from_parts reaches larger magnitudes in steps.
constexpr std::array<double, 309> kPow10 = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,
    1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,  1e64,
    1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,
    1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,
    1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168,
    1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179, 1e180, 1e181,
    1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220,
    1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233,
    1e234, 1e235, 1e236, 1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272,
    1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285,
    1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298,
    1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// Any byte outside '0'..'9' returns false, including the 0 that peek_or_null yields in the calls
// below.
bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Whether value * 10 + digit would exceed max.
template <class T>
bool overflows(T value, T digit, T max) {
  // Compares against max / 10 and max % 10 so that value * 10 + digit is never computed and cannot
  // wrap. For uint64_t, max / 10 is 1844674407370955161 and max % 10 is 5, so that value accepts
  // digits 0 to 5 and refuses 6.
  return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

int64_t clamp_exponent(int64_t exponent) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  // In f64_from_parts, an exponent beyond int32 range already gives zero or NumberOutOfRange, so
  // clamping leaves the result unchanged.
  return exponent < lo ? lo : exponent > hi ? hi : exponent;
}

}  // namespace

// Reads the integer digits into 64 bits, then hands on to parse_number for a fraction, an exponent
// or the final sign; positive is the sign that the result takes.
DecodeResult<Number> Reader::parse_integer(bool positive) {
  const auto first = next();
  if (!first) return fail(error(ErrorCode::EofWhileParsingValue));
  if (*first == '0') {
    // Only one leading zero.
    if (is_digit(peek_or_null())) return fail(peek_error(ErrorCode::InvalidNumber));
    return parse_number(positive, 0);
  }
  if (!is_digit(*first)) return fail(error(ErrorCode::InvalidNumber));

  uint64_t significand = *first - '0';
  for (;;) {
    const uint8_t c = peek_or_null();
    if (!is_digit(c)) return parse_number(positive, significand);
    const uint64_t digit = c - '0';
    // At 18446744073709551615, any further digit overflows. So "184467440737095516150" goes to
    // parse_long_integer with that significand and counts the last digit as exponent 1.
    if (overflows<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
      // Too large for 64 bits: the rest is read as a double.
      auto value = parse_long_integer(positive, significand);
      if (!value) return fail(std::move(value).error());
      return Number{*value};
    }
    eat();
    significand = significand * 10 + digit;
  }
}

// A '.', 'e' or 'E' after the integer makes the value a double; otherwise the integer is returned
// as is.
DecodeResult<Number> Reader::parse_number(bool positive, uint64_t significand) {
  const uint8_t c = peek_or_null();
  if (c == '.' || c == 'e' || c == 'E') {
    auto value = c == '.' ? parse_decimal(positive, significand, 0)
                          : parse_exponent(positive, significand, 0);
    if (!value) return fail(std::move(value).error());
    return Number{*value};
  }
  // A positive integer stays unsigned, so values up to 18446744073709551615 are exact.
  if (positive) return Number{significand};
  // Two's-complement negation. Significand 5 gives -5, and 2^63 gives INT64_MIN, which stays an
  // integer. 2^63 + 1 and 0 give a non-negative result and fall to the double below.
  const auto negated = static_cast<int64_t>(~significand + 1);
  // Below the signed range, and -0, become doubles.
  if (negated >= 0) return Number{-static_cast<double>(significand)};
  return Number{negated};
}

// exponent_before_point counts integer digits already dropped for overflow. Each fraction digit
// kept lowers the exponent by one, so "12.34" ends with significand 1234 and exponent -2.
DecodeResult<double> Reader::parse_decimal(bool positive, uint64_t significand,
                                           int64_t exponent_before_point) {
  eat();  // '.'
  int64_t exponent_after_point = 0;
  for (uint8_t c = peek_or_null(); is_digit(c); c = peek_or_null()) {
    const uint64_t digit = c - '0';
    if (overflows<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
      // Once the significand is full, the remaining fraction digits are skipped without changing
      // the exponent, since they lie below the kept digits.
      return parse_decimal_overflow(positive, significand,
                                    exponent_before_point + exponent_after_point);
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  // It is still 0 only when no digit followed the point, as in "1." or "1.e5".
  if (exponent_after_point == 0) {
    // At least one digit must follow the point.
    return fail(peek_error(peek() ? ErrorCode::InvalidNumber : ErrorCode::EofWhileParsingValue));
  }
  const int64_t exponent = exponent_before_point + exponent_after_point;
  const uint8_t c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

DecodeResult<double> Reader::parse_exponent(bool positive, uint64_t significand,
                                            int64_t starting_exponent) {
  eat();  // 'e'
  bool positive_exponent = true;
  if (peek_or_null() == '+') {
    eat();
  } else if (peek_or_null() == '-') {
    eat();
    positive_exponent = false;
  }
  // "1e" at the end of input gives EofWhileParsingValue, and "1e+x" gives InvalidNumber.
  const auto first = next();
  if (!first) return fail(error(ErrorCode::EofWhileParsingValue));
  if (!is_digit(*first)) return fail(error(ErrorCode::InvalidNumber));

  int32_t exponent = *first - '0';
  for (uint8_t c = peek_or_null(); is_digit(c); c = peek_or_null()) {
    eat();
    const int32_t digit = c - '0';
    // An exponent past 2147483647 leaves the digit loop for parse_exponent_overflow. The digit has
    // already been eaten at that point.
    if (overflows<int32_t>(exponent, digit, std::numeric_limits<int32_t>::max())) {
      return parse_exponent_overflow(positive, significand == 0, positive_exponent);
    }
    exponent = exponent * 10 + digit;
  }
  // starting_exponent is int64 and exponent is at most int32 max, so the sum cannot overflow
  // before clamping.
  const int64_t final_exponent = clamp_exponent(positive_exponent ? starting_exponent + exponent
                                                                  : starting_exponent - exponent);
  return f64_from_parts(positive, significand, final_exponent);
}

// More significant digits than 64 bits hold: the rest only scale the value.
DecodeResult<double> Reader::parse_decimal_overflow(bool positive, uint64_t significand,
                                                    int64_t exponent) {
  while (is_digit(peek_or_null())) eat();
  const uint8_t c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

// Each integer digit after a full significand multiplies the value by ten and is counted in
// exponent. A following fraction or exponent then continues from that count.
DecodeResult<double> Reader::parse_long_integer(bool positive, uint64_t significand) {
  int64_t exponent = 0;
  for (;;) {
    const uint8_t c = peek_or_null();
    if (is_digit(c)) {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent);
    } else {
      return f64_from_parts(positive, significand, exponent);
    }
  }
}

DecodeResult<double> Reader::parse_exponent_overflow(bool positive, bool zero_significand,
                                                     bool positive_exponent) {
  // An exponent beyond 32 bits: infinity is refused, anything else is zero.
  if (!zero_significand && positive_exponent) return fail(error(ErrorCode::NumberOutOfRange));
  while (is_digit(peek_or_null())) eat();
  // The sign is kept, so "-1e-99999999999" gives -0.0.
  return positive ? 0.0 : -0.0;
}

DecodeResult<double> Reader::f64_from_parts(bool positive, uint64_t significand, int64_t exponent) {
  // The significand is converted to the nearest double, then scaled by one multiplication or
  // division. For example, 1234 with exponent -2 gives 1234 / 1e2 = 12.34.
  double f = static_cast<double>(significand);
  for (;;) {
    const uint64_t magnitude =
        exponent < 0 ? static_cast<uint64_t>(-exponent) : static_cast<uint64_t>(exponent);
    if (magnitude < kPow10.size()) {
      if (exponent >= 0) {
        f *= kPow10[magnitude];
        // Multiplying can still overflow: 2e308 becomes 2 × 1e308 = inf and is refused.
        if (std::isinf(f)) return fail(error(ErrorCode::NumberOutOfRange));
      } else {
        f /= kPow10[magnitude];
      }
      break;
    }
    // Handles magnitudes of 309 and above. Zero stays zero. A nonzero significand with such a
    // positive exponent is at least 1e309, beyond any double.
    if (f == 0.0) break;
    if (exponent >= 0) return fail(error(ErrorCode::NumberOutOfRange));
    // Negative exponents are brought into table range 308 at a time. For 1e-400, f becomes 1e-308
    // and the exponent -92, then 1e-308 / 1e92 underflows to zero.
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

// Checks the syntax of a number without computing its value: one leading zero, and at least one
// digit after a point or after an exponent's sign. At the end of input, value_or supplies 0, which
// is reported as InvalidNumber.
DecodeResult<void> Reader::ignore_integer() {
  const uint8_t first = next().value_or(0);
  if (first == '0') {
    if (is_digit(peek_or_null())) return fail(peek_error(ErrorCode::InvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return fail(error(ErrorCode::InvalidNumber));
  }
  const uint8_t c = peek_or_null();
  if (c == '.') return ignore_decimal();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return {};
}

DecodeResult<void> Reader::ignore_decimal() {
  eat();  // '.'
  bool any_digit = false;
  while (is_digit(peek_or_null())) {
    eat();
    any_digit = true;
  }
  // "1." and "1.e5" fail here at the byte after the point.
  if (!any_digit) return fail(peek_error(ErrorCode::InvalidNumber));
  const uint8_t c = peek_or_null();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return {};
}

DecodeResult<void> Reader::ignore_exponent() {
  eat();  // 'e'
  const uint8_t sign = peek_or_null();
  if (sign == '+' || sign == '-') eat();
  // At least one exponent digit is required, so "1e" and "1e+" fail here.
  if (!is_digit(next().value_or(0))) return fail(error(ErrorCode::InvalidNumber));
  while (is_digit(peek_or_null())) eat();
  return {};
}

}  // namespace qa::json
