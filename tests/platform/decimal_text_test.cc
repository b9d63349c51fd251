/*
 * Checks decimal text reading in two forms: a whole-string conversion that yields 0 without digits
 * and clamps at the int32 limits, and a scan that moves a caller's position.
 */
#include "platform/decimal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantry {
namespace {

TEST(DecimalToInt32, CRulesAndSaturation) {
  // In the last case "\0" and "2" are separate literals, since "\02" would be one octal escape.
  const std::pair<std::string, int32_t> cases[] = {
      {"42", 42},
      {"  -17x", -17},
      {"+5", 5},
      {"\t\n\v\f\r 9", 9},
      {"12 34", 12},
      {"007", 7},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"--5", 0},
      {"+", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999999", INT32_MAX},
      {"-99999999999999999999999999", INT32_MIN},
      {std::string("1\0"
                   "2",
                   3),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(DecimalToInt32(c.first), c.second);
  }
}

TEST(ScanDecimalInt32, AdvancesPastTheDigitsOnlyOnSuccess) {
  size_t pos = 2;
  int32_t value = -1;
  EXPECT_TRUE(ScanDecimalInt32("x: -12:", &pos, &value));
  EXPECT_EQ(value, -12);
  EXPECT_EQ(pos, 6u);
  // The scan now starts at ":", finds no digit and leaves both outputs alone.
  EXPECT_FALSE(ScanDecimalInt32("x: -12:", &pos, &value));
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(value, -12);
  pos = 0;
  // Skipped blanks alone do not move the position.
  EXPECT_FALSE(ScanDecimalInt32("  ", &pos, &value));
  EXPECT_EQ(pos, 0u);
}

}  // namespace
}  // namespace vantry
