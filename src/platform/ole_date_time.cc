#include "platform/ole_date_time.h"

#include <cmath>

// Every build must give the same bits. The x87 unit of a 32-bit x86 build
// rounds each step twice (to its own 64-bit mantissa, then to a double),
// which moves the last bit of some dates; these functions use SSE2 there.
#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SSE2_MATH__)
#define VANTRY_DOUBLE_MATH __attribute__((target("sse2,fpmath=sse")))
#else
#define VANTRY_DOUBLE_MATH
#endif

namespace vantry {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// Days from 1970-01-01 back to day 0, 1899-12-30.
constexpr int64_t kUnixEpochDay = 25569;

bool IsLeapYear(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30,
                                        31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (negative
// before it): counts whole 400-year eras from a year that starts in March,
// so the leap day falls at the end of each counted year.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

VANTRY_DOUBLE_MATH double COleDateTime::ToLinear(double dayCount) {
  if (!(dayCount < 0.0)) return dayCount;
  const double whole = std::trunc(dayCount);
  return whole + (whole - dayCount);
}

VANTRY_DOUBLE_MATH double COleDateTime::FromLinear(double linear) {
  if (!(linear < 0.0)) return linear;
  const double whole = std::floor(linear);
  return whole - (linear - whole);
}

VANTRY_DOUBLE_MATH COleDateTimeSpan
COleDateTime::operator-(const COleDateTime& other) const {
  return COleDateTimeSpan(ToLinear(m_dt) - ToLinear(other.m_dt));
}

VANTRY_DOUBLE_MATH COleDateTime
COleDateTime::operator-(const COleDateTimeSpan& span) const {
  COleDateTime result(*this);
  result.m_dt = FromLinear(ToLinear(m_dt) - span.GetTotalDays());
  return result;
}

VANTRY_DOUBLE_MATH void COleDateTimeSpan::SetDateTimeSpan(int32_t days,
                                                          int32_t hours,
                                                          int32_t minutes,
                                                          int32_t seconds) {
  const int64_t secs =
      int64_t{hours} * 3600 + int64_t{minutes} * 60 + int64_t{seconds};
  m_span =
      static_cast<double>(days) + static_cast<double>(secs) / kSecondsPerDay;
}

VANTRY_DOUBLE_MATH bool COleDateTime::SetDateTime(int32_t year, int32_t month,
                                                  int32_t day, int32_t hour,
                                                  int32_t minute,
                                                  int32_t second) {
  const bool ok = year >= 100 && year <= 9999 && month >= 1 && month <= 12 &&
                  day >= 1 && day <= DaysInMonth(year, month) && hour >= 0 &&
                  hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                  second <= 59;
  if (!ok) {
    m_dt = 0.0;
    m_status = invalid;
    return false;
  }
  const int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDay;
  const double fraction =
      static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  const double whole = static_cast<double>(days);
  m_dt = days < 0 ? whole - fraction : whole + fraction;
  m_status = valid;
  return true;
}

}  // namespace vantry
