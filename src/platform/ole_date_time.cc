#include "platform/ole_date_time.h"

#include <cmath>
#include <cstdint>

#include "platform/cpu_features.h"

#if defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)
#define VANTRY_X87_MATH 1
#include <xmmintrin.h>
#else
#define VANTRY_X87_MATH 0
#endif

namespace vantry {
namespace {

// Every build must give the same bits. The x87 unit of a 32-bit x86 build
// computes with a 64-bit mantissa and rounds again when a double is stored,
// and twice-rounded results differ in the last bit from SSE2's; it also
// rounds in whatever direction the caller (or a store) left set. For the
// scope of one computation the precision control is set to 53 bits and the
// rounding control to nearest, so each + - * / rounds once, straight to the
// nearest double; the caller's control word is put back after. No SSE2 is
// needed, so the code runs on every x86.
#if VANTRY_X87_MATH
class DoubleRounding {
 public:
  DoubleRounding() {
    __asm__ __volatile__("fnstcw %0" : "=m"(m_saved));
    const auto rounded = static_cast<uint16_t>(
        (m_saved & ~(kPrecisionMask | kRoundingMask)) | kPrecision53);
    __asm__ __volatile__("fldcw %0" : : "m"(rounded) : "memory");
  }
  ~DoubleRounding() { __asm__ __volatile__("fldcw %0" : : "m"(m_saved)); }
  DoubleRounding(const DoubleRounding&) = delete;
  DoubleRounding& operator=(const DoubleRounding&) = delete;

  // Passes a value through memory, so no arithmetic on it is moved across
  // the change of the control word: inputs after it, results before the
  // restore.
  static double Fence(double value) {
    __asm__ __volatile__("" : "+m"(value));
    return value;
  }

 private:
  static constexpr uint16_t kPrecisionMask = 0x0300;
  static constexpr uint16_t kPrecision53 = 0x0200;
  // 00 is round to nearest (even).
  static constexpr uint16_t kRoundingMask = 0x0C00;

  uint16_t m_saved;
};
#else
struct DoubleRounding {
  DoubleRounding() {
  }  // user-provided: a guard that is only declared is no unused variable
  static double Fence(double value) { return value; }
};
#endif

#if VANTRY_X87_MATH
// Where the processor has SSE2 and its control is as a 64-bit build runs it
// (round to nearest, no flushing of tiny values), its unit rounds each
// operation once as the guarded x87 one does, without the two control
// word loads, which stall the unit: the common operations take it.
constexpr unsigned kMxcsrModes = 0xE040;  // rounding, flush to zero, DAZ

VANTRY_TARGET("sse2,fpmath=sse")
VANTRY_VECTOR_ENTRY bool SseDayCount(int32_t days, int32_t secs, double* dt) {
  if ((_mm_getcsr() & kMxcsrModes) != 0) return false;
  const double whole = static_cast<double>(days);
  const double fraction = static_cast<double>(secs) / 86400.0;
  *dt = days < 0 ? whole - fraction : whole + fraction;
  return true;
}

// a - b for day counts from day 0 on, which are their own linear values.
VANTRY_TARGET("sse2,fpmath=sse")
VANTRY_VECTOR_ENTRY bool SseDifference(double a, double b, double* out) {
  if ((_mm_getcsr() & kMxcsrModes) != 0) return false;
  *out = a - b;
  return true;
}
#endif

}  // namespace
}  // namespace vantry

namespace vantry {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// Days from 1970-01-01 back to day 0, 1899-12-30.
constexpr int32_t kUnixEpochDay = 25569;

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
// so the leap day falls at the end of each counted year. 32-bit arithmetic:
// the years are those SetDateTime accepts, and a 64-bit division is a
// library call on a 32-bit build.
int32_t DaysFromCivil(int32_t year, int32_t month, int32_t day) {
  year -= month <= 2 ? 1 : 0;
  const int32_t era = (year >= 0 ? year : year - 399) / 400;
  const int32_t yearOfEra = year - era * 400;
  const int32_t dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int32_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

double COleDateTime::ToLinear(double dayCount) {
  if (!(dayCount < 0.0)) return dayCount;
  DoubleRounding rounding;
  const double day = DoubleRounding::Fence(dayCount);
  const double whole = std::trunc(day);
  return DoubleRounding::Fence(whole + (whole - day));
}

double COleDateTime::FromLinear(double linear) {
  if (!(linear < 0.0)) return linear;
  DoubleRounding rounding;
  const double x = DoubleRounding::Fence(linear);
  const double whole = std::floor(x);
  return DoubleRounding::Fence(whole - (x - whole));
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
#if VANTRY_X87_MATH
  double difference;
  if (!(m_dt < 0.0) && !(other.m_dt < 0.0) && CpuHas(CpuLevel::kSse2) &&
      SseDifference(m_dt, other.m_dt, &difference)) {
    return COleDateTimeSpan(difference);
  }
#endif
  DoubleRounding rounding;
  const double a = DoubleRounding::Fence(ToLinear(m_dt));
  const double b = DoubleRounding::Fence(ToLinear(other.m_dt));
  return COleDateTimeSpan(DoubleRounding::Fence(a - b));
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
  DoubleRounding rounding;
  const double linear = DoubleRounding::Fence(ToLinear(m_dt));
  const double days = DoubleRounding::Fence(span.GetTotalDays());
  COleDateTime result(*this);
  result.m_dt = FromLinear(DoubleRounding::Fence(linear - days));
  return result;
}

void COleDateTimeSpan::SetDateTimeSpan(int32_t days, int32_t hours,
                                       int32_t minutes, int32_t seconds) {
  const int64_t secs =
      int64_t{hours} * 3600 + int64_t{minutes} * 60 + int64_t{seconds};
  DoubleRounding rounding;
  const double whole = DoubleRounding::Fence(static_cast<double>(days));
  const double part = DoubleRounding::Fence(static_cast<double>(secs));
  m_span = DoubleRounding::Fence(whole + part / kSecondsPerDay);
}

bool COleDateTime::SetDateTime(int32_t year, int32_t month, int32_t day,
                               int32_t hour, int32_t minute, int32_t second) {
  const bool ok = year >= 100 && year <= 9999 && month >= 1 && month <= 12 &&
                  day >= 1 && day <= DaysInMonth(year, month) && hour >= 0 &&
                  hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                  second <= 59;
  if (!ok) {
    m_dt = 0.0;
    m_status = invalid;
    return false;
  }
  const int32_t days = DaysFromCivil(year, month, day) + kUnixEpochDay;
  const int32_t seconds = hour * 3600 + minute * 60 + second;
  m_status = valid;
#if VANTRY_X87_MATH
  if (CpuHas(CpuLevel::kSse2) && SseDayCount(days, seconds, &m_dt)) {
    return true;
  }
#endif
  DoubleRounding rounding;
  const double secs = DoubleRounding::Fence(static_cast<double>(seconds));
  const double whole = DoubleRounding::Fence(static_cast<double>(days));
  const double fraction = DoubleRounding::Fence(secs / kSecondsPerDay);
  m_dt = DoubleRounding::Fence(days < 0 ? whole - fraction : whole + fraction);
  return true;
}

}  // namespace vantry
