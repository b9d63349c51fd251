#include "platform/ole_date_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/each_cpu_level.h"

namespace vantry {
namespace {

struct DateCase {
  int32_t y, mo, d, h, mi, s;
  bool valid;
  double day_count;
};

TEST(COleDateTime, SetDateTime) {
  constexpr double kSec = 1.0 / 86400.0;
  const DateCase cases[] = {
      {1899, 12, 30, 0, 0, 0, true, 0.0},
      {1899, 12, 30, 12, 0, 0, true, 0.5},
      {1899, 12, 31, 0, 0, 0, true, 1.0},
      {1970, 1, 1, 0, 0, 0, true, 25569.0},
      {1970, 1, 1, 23, 59, 59, true, 25569.0 + 86399 / 86400.0},
      {2000, 1, 1, 0, 0, 0, true, 36526.0},
      {2000, 2, 29, 0, 0, 0, true, 36585.0},
      {2008, 2, 29, 0, 0, 0, true, 39507.0},
      {1900, 3, 1, 0, 0, 0, true, 61.0},
      {9999, 12, 31, 23, 59, 59, true, 2958465.0 + 86399 / 86400.0},
      // Before day 0 the time of day is subtracted from the negative days.
      {1899, 12, 29, 0, 0, 0, true, -1.0},
      {1899, 12, 29, 6, 0, 0, true, -1.25},
      {1899, 12, 29, 0, 0, 1, true, -1.0 - kSec},
      {100, 1, 1, 0, 0, 0, true, -657434.0},
      // Impossible dates carry the day count 0.0.
      {99, 12, 31, 0, 0, 0, false, 0.0},
      {10000, 1, 1, 0, 0, 0, false, 0.0},
      {1900, 2, 29, 0, 0, 0, false, 0.0},
      {2100, 2, 29, 0, 0, 0, false, 0.0},
      {2008, 2, 30, 0, 0, 0, false, 0.0},
      {2008, 4, 31, 0, 0, 0, false, 0.0},
      {2008, 13, 1, 0, 0, 0, false, 0.0},
      {2008, 0, 1, 0, 0, 0, false, 0.0},
      {2008, 1, 0, 0, 0, 0, false, 0.0},
      {2008, 9, 23, 24, 0, 0, false, 0.0},
      {2008, 9, 23, 0, 60, 0, false, 0.0},
      {2008, 9, 23, 0, 0, 60, false, 0.0},
      {2008, 9, 23, -1, 0, 0, false, 0.0},
      {2008, 9, 23, 0, 0, -1, false, 0.0},
      {-2008, 9, 23, 0, 0, 0, false, 0.0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " "
                                    << c.h << ":" << c.mi << ":" << c.s);
    COleDateTime date(123.0);
    EXPECT_EQ(date.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid);
    EXPECT_EQ(date.GetStatus(),
              c.valid ? COleDateTime::valid : COleDateTime::invalid);
    EXPECT_EQ(date.GetDayCount(), c.day_count);
  }
}

TEST(COleDateTime, WholeDaysCountUpWithoutGaps) {
  // Walks every day of years 100 to 9999 and checks that the day counts
  // step by one.
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30,
                                        31, 31, 30, 31, 30, 31};
  COleDateTime date;
  ASSERT_TRUE(date.SetDateTime(100, 1, 1, 0, 0, 0));
  double expected = date.GetDayCount();
  for (int32_t y = 100; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    for (int32_t m = 1; m <= 12; ++m) {
      const int32_t days = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
      for (int32_t d = 1; d <= days; ++d) {
        ASSERT_TRUE(date.SetDateTime(y, m, d, 0, 0, 0)) << y << "-" << m;
        ASSERT_EQ(date.GetDayCount(), expected) << y << "-" << m << "-" << d;
        expected += 1.0;
      }
    }
  }
  EXPECT_FALSE(date.SetDateTime(100, 2, 29, 0, 0, 0));
}

TEST(COleDateTime, ArithmeticAfterDayZeroOnDayCountsAsTheyStand) {
  const COleDateTimeSpan second(0, 0, 0, 1);
  EXPECT_EQ(second.GetTotalDays(), 1.0 / 86400.0);
  EXPECT_EQ(COleDateTimeSpan(1, 2, 3, 4).GetTotalDays(),
            1 + (2 * 3600 + 3 * 60 + 4) / 86400.0);

  const COleDateTime zero;
  EXPECT_EQ(zero.GetDayCount(), 0.0);
  EXPECT_EQ(zero.GetStatus(), COleDateTime::valid);

  const COleDateTime a(25569.5);
  const COleDateTime b(25570.25);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < a);
  EXPECT_EQ((b - a).GetTotalDays(), 0.75);
  EXPECT_EQ((a - b).GetTotalDays(), -0.75);
  EXPECT_EQ((b - second).GetDayCount(), 25570.25 - 1.0 / 86400.0);
  EXPECT_EQ((COleDateTime(1.0) - second).GetDayCount(), 1.0 - 1.0 / 86400.0);
}

// Before day 0 the time of day is subtracted from the negative whole day,
// so -1.25 (1899-12-29 06:00) lies 0.75 days before day 0. Spans and
// differences work on that line; ordering stays on the day counts.
TEST(COleDateTime, ArithmeticBeforeDayZeroOnTheLine) {
  const struct {
    double day_count;
    double linear;
  } line[] = {
      {0.0, 0.0},     {0.25, 0.25},       {-0.5, 0.5},  {-1.0, -1.0},
      {-1.25, -0.75}, {-2.5, -1.5},       {-3.0, -3.0}, {-36357.5, -36356.5},
      {-1.75, -0.25}, {25569.5, 25569.5},
  };
  for (const auto& c : line) {
    SCOPED_TRACE(c.day_count);
    EXPECT_EQ(COleDateTime::ToLinear(c.day_count), c.linear);
    // -0.5 and 0.5 are the same moment; from the line comes the positive.
    const double back = c.day_count == -0.5 ? 0.5 : c.day_count;
    EXPECT_EQ(COleDateTime::FromLinear(c.linear), back);
  }

  const COleDateTimeSpan second(0, 0, 0, 1);
  const COleDateTime zero;
  // 1899-12-29 23:59:59: floor(-1/86400) = -1, -1 - (1 - 1/86400).
  const COleDateTime early = zero - second;
  EXPECT_EQ(early.GetDayCount(), -1.999988425925926);
  EXPECT_EQ((zero - early).GetTotalDays(), 1.1574074074038876e-05);
  // 1800-06-15 12:00:00 less a second is 11:59:59 the same day.
  EXPECT_EQ((COleDateTime(-36357.5) - second).GetDayCount(),
            -36357.49998842592);
  // 1899-12-29 06:00 (-1.25) to 1899-12-30 06:00 (0.25) is one day; to
  // 1899-12-29 18:00 (-1.75) half a day; twelve hours before it is
  // 1899-12-28 18:00 (-2.75).
  EXPECT_EQ((COleDateTime(0.25) - COleDateTime(-1.25)).GetTotalDays(), 1.0);
  EXPECT_EQ((COleDateTime(-1.75) - COleDateTime(-1.25)).GetTotalDays(), 0.5);
  EXPECT_EQ((COleDateTime(-1.25) - COleDateTimeSpan(0.5)).GetDayCount(), -2.75);

  // The ordering of the day counts as they stand: -1.25 is below -1.0
  // although it is the later moment.
  EXPECT_TRUE(COleDateTime(-1.25) < COleDateTime(-1.0));

  COleDateTime bad;
  bad.SetDateTime(2008, 2, 30, 0, 0, 0);
  EXPECT_TRUE(bad < COleDateTime(25569.5));
  EXPECT_EQ((bad - second).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((bad - second).GetDayCount(), -1.999988425925926);
}

// A 32-bit x87 build computes with the vector unit where the processor has
// it and with the guarded x87 unit where it has not: every second of a day,
// on days before day 0 and after it, and their differences, in the same
// bits at every level as at the plain one.
TEST(COleDateTime, EveryLevelGivesTheSameBits) {
  const int32_t years[] = {100, 1899, 1970, 2008, 9999};
  auto compute = [&] {
    std::vector<double> bits;
    for (const int32_t year : years) {
      COleDateTime first;
      first.SetDateTime(year, 2, 28, 0, 0, 0);
      for (int32_t s = 0; s < 86400; ++s) {
        COleDateTime t;
        t.SetDateTime(year, 2, 28, s / 3600, s / 60 % 60, s % 60);
        bits.push_back(t.GetDayCount());
        bits.push_back((t - first).GetTotalDays());
      }
    }
    return bits;
  };
  ForceCpuLevelForTesting(CpuLevel::kPlain);
  const std::vector<double> plain = compute();
  ForEachCpuLevel([&](CpuLevel) {
    const std::vector<double> got = compute();
    ASSERT_EQ(got.size(), plain.size());
    EXPECT_EQ(
        std::memcmp(got.data(), plain.data(), got.size() * sizeof(double)), 0);
  });
}

}  // namespace
}  // namespace vantry
