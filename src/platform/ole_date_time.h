// Our date-time type and its span: OLE automation day counts (days since
// 1899-12-30 00:00:00, the fraction the time of day) with a valid/invalid
// status. Before day 0 a day count is its negative whole day minus the time
// of day, so subtracting a span and taking a difference work on a linear
// count of days instead; ordering looks at the day counts as they stand.
#ifndef VANTRY_PLATFORM_OLE_DATE_TIME_H_
#define VANTRY_PLATFORM_OLE_DATE_TIME_H_

#include <cstdint>

namespace vantry {

// A length of time in days.
class COleDateTimeSpan {
 public:
  COleDateTimeSpan() = default;
  explicit COleDateTimeSpan(double days) : m_span(days) {}
  COleDateTimeSpan(int32_t days, int32_t hours, int32_t minutes,
                   int32_t seconds) {
    SetDateTimeSpan(days, hours, minutes, seconds);
  }

  // days + (hours * 3600 + minutes * 60 + seconds) / 86400.0, so one second
  // is exactly 1.0 / 86400.0.
  void SetDateTimeSpan(int32_t days, int32_t hours, int32_t minutes,
                       int32_t seconds);
  double GetTotalDays() const { return m_span; }

 private:
  double m_span = 0.0;
};

class COleDateTime {
 public:
  enum DateTimeStatus : int32_t { valid = 0, invalid = 1 };

  // The zero value: 1899-12-30 00:00:00, valid.
  COleDateTime() = default;
  // A valid value with the given day count.
  explicit COleDateTime(double dayCount) : m_dt(dayCount) {}

  // Valid when the six numbers form a real date and time of day in the
  // years 100 to 9999 (proleptic Gregorian); then the day count is
  // days + seconds / 86400.0, or days - seconds / 86400.0 before day 0.
  // Otherwise the status becomes invalid and the day count 0.0. Returns
  // true when valid.
  bool SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour,
                   int32_t minute, int32_t second);

  double GetDayCount() const { return m_dt; }
  DateTimeStatus GetStatus() const { return m_status; }

  // The day count d as days on a line without the turn at day 0: for d
  // below 0, w + (w - d) with w = trunc(d); else d.
  static double ToLinear(double dayCount);
  // Back from the line: for x below 0, w - (x - w) with w = floor(x); else x.
  static double FromLinear(double linear);

  // Ordering looks at the day counts as they stand, whatever the status.
  bool operator<(const COleDateTime& other) const { return m_dt < other.m_dt; }
  // ToLinear(this) - ToLinear(other), whatever the status.
  COleDateTimeSpan operator-(const COleDateTime& other) const;
  // FromLinear(ToLinear(this) - span); keeps this value's status.
  COleDateTime operator-(const COleDateTimeSpan& span) const;

 private:
  double m_dt = 0.0;
  DateTimeStatus m_status = valid;
};

}  // namespace vantry

#endif  // VANTRY_PLATFORM_OLE_DATE_TIME_H_
