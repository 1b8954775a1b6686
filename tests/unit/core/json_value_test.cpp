/*
 * Checks that plain_decimal writes doubles in plain decimal with no exponent, using the shortest
 * digits that identify the value and padding with zeros, and ending integral values in ".0".
 */
#include "core/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace qa::json {
namespace {

TEST(JsonValue, DoublesAreSpelledInPlainDecimal) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},           {-0.0, "-0.0"},
      {0.1, "0.1"},           {1e21, "1000000000000000000000.0"},
      {1.5e-7, "0.00000015"}, {123.456, "123.456"},
      {-2.5, "-2.5"},         {1.2345678901234568e+29, "123456789012345680000000000000.0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(plain_decimal(value), text);
  // The smallest subnormal double gives 323 zeros after the point before its 5; 1e308 gives 308
  // zeros before ".0".
  EXPECT_EQ(plain_decimal(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(plain_decimal(1e308), "1" + std::string(308, '0') + ".0");
}

}  // namespace
}  // namespace qa::json
