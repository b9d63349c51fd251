#include "convert/date_time_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace vantry {
namespace {

struct TextCase {
  std::string text;
  bool valid;
  double day_count;
};

// 2008-09-23 is day 39714; 09:39:58 is 34798 seconds.
constexpr double kSample = 39714.0 + 34798 / 86400.0;

TEST(ParseDateTimeText, ReadsSixNumbersLikeScanf) {
  const TextCase cases[] = {
      {"1970-01-01 23:59:59", true, 25569.0 + 86399 / 86400.0},
      {"2008-09-23 09:39:58", true, kSample},
      {"2008-9-23 9:39:58", true, kSample},
      {" 2008-09-23   09:39:58", true, kSample},
      {"2008-09-23\t\r\n09:39:58", true, kSample},
      {"2008-09-23 09: 39: 58", true, kSample},
      {"+2008-+09-23 09:39:58", true, kSample},
      {"2008-09-23 09:39:58.5", true, kSample},
      {"2008-09-23 09:39:58 and more", true, kSample},
      {"2008-09-23 09:39:581", false, 0.0},
      {"2008-09-23 09:39:0058", true, kSample},
      {"1899-12-29 06:00:00", true, -1.25},
      {"2008-02-29 00:00:00", true, 39507.0},
      // Six numbers, but no real date: invalid, day count 0.0.
      {"2008-02-30 00:00:00", false, 0.0},
      {"1900-02-29 00:00:00", false, 0.0},
      {"2008-09-23 24:00:00", false, 0.0},
      {"2008--09-23 09:39:58", false, 0.0},
      {"0099-01-01 00:00:00", false, 0.0},
      {"2008-09-99999999999 00:00:00", false, 0.0},
      // Fewer than six numbers: the zero value, valid.
      {"2008-09-23", true, 0.0},
      {"2008-09-23T09:39:58", true, 0.0},
      {"2008/09/23 09:39:58", true, 0.0},
      {"2008 -09-23 09:39:58", true, 0.0},
      {"2008-09-23 09:39:", true, 0.0},
      {"2008-09-23 09 :39:58", true, 0.0},
      {std::string("2008-09-23\0 09:39:58", 20), true, 0.0},
      {"", true, 0.0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    const COleDateTime date = ParseDateTimeText(c.text);
    EXPECT_EQ(date.GetStatus(),
              c.valid ? COleDateTime::valid : COleDateTime::invalid);
    EXPECT_EQ(date.GetDayCount(), c.day_count);
  }
}

// Texts near the usual form, one or two bytes changed and maybe one more
// behind, read as the C library's scanf reads them (numbers stay small, so
// its overflow is never reached).
TEST(ParseDateTimeText, AgreesWithScanfNearTheUsualForm) {
  const char alphabet[] = "0123456789-: +\tx/\xB9";
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text = "2008-09-23 09:39:58";
    for (int k = rng() % 3; k > 0; --k) {
      text[rng() % text.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    }
    if (rng() % 2) text += alphabet[rng() % (sizeof alphabet - 1)];
    SCOPED_TRACE(text);
    int f[6];
    COleDateTime expected;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2],
                    &f[3], &f[4], &f[5]) == 6) {
      expected.SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    const COleDateTime date = ParseDateTimeText(text);
    ASSERT_EQ(date.GetStatus(), expected.GetStatus());
    ASSERT_EQ(date.GetDayCount(), expected.GetDayCount());
  }
}

}  // namespace
}  // namespace vantry
