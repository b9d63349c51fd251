#include "convert/date_time_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantry
