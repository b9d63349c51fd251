#include "convert/date_time_text.h"

#include <cstdint>

#include "platform/decimal_text.h"

namespace vantry {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t Digits(std::string_view text, size_t at, size_t count) {
  int32_t value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The six numbers of "yyyy-mm-dd hh:mm:ss" with nothing but a non-digit
// behind it, the form every history writes: read as the general rules
// would read it, without their steps. False for any other text.
bool ReadUsualForm(std::string_view text, int32_t fields[6]) {
  static constexpr char kForm[] = "0000-00-00 00:00:00";
  constexpr size_t kLength = sizeof kForm - 1;
  if (text.size() < kLength ||
      (text.size() > kLength && IsDigit(text[kLength]))) {
    return false;
  }
  for (size_t i = 0; i < kLength; ++i) {
    if (kForm[i] == '0' ? !IsDigit(text[i]) : text[i] != kForm[i]) {
      return false;
    }
  }
  fields[0] = Digits(text, 0, 4);
  fields[1] = Digits(text, 5, 2);
  fields[2] = Digits(text, 8, 2);
  fields[3] = Digits(text, 11, 2);
  fields[4] = Digits(text, 14, 2);
  fields[5] = Digits(text, 17, 2);
  return true;
}

}  // namespace

COleDateTime ParseDateTimeText(std::string_view text) {
  int32_t usual[6];
  if (ReadUsualForm(text, usual)) {
    COleDateTime result;
    result.SetDateTime(usual[0], usual[1], usual[2], usual[3], usual[4],
                       usual[5]);
    return result;
  }
  // The separator that follows each of the first five numbers; ' ' stands
  // for any run of white space.
  static constexpr char kSeparators[5] = {'-', '-', ' ', ':', ':'};
  int32_t fields[6];
  size_t pos = 0;
  for (int f = 0; f < 6; ++f) {
    if (!ScanDecimalInt32(text, &pos, &fields[f])) return COleDateTime();
    if (f == 5) break;
    if (kSeparators[f] == ' ') {
      while (pos < text.size() && IsCSpace(text[pos])) ++pos;
    } else {
      if (pos >= text.size() || text[pos] != kSeparators[f]) {
        return COleDateTime();
      }
      ++pos;
    }
  }
  COleDateTime result;
  result.SetDateTime(fields[0], fields[1], fields[2], fields[3], fields[4],
                     fields[5]);
  return result;
}

}  // namespace vantry
