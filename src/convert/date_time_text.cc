#include "convert/date_time_text.h"

#include <cstdint>

#include "platform/decimal_text.h"

namespace vantry {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The six numbers of "yyyy-mm-dd hh:mm:ss" with nothing but a non-digit
// behind it, the form every history writes: read as the general rules
// would read it, without their steps. False for any other text. Every byte
// is looked at and one test made at the end: a loop over the form with a
// test for each byte mispredicts at its end.
bool ReadUsualForm(std::string_view text, int32_t fields[6]) {
  constexpr size_t kLength = 19;  // "0000-00-00 00:00:00"
  if (text.size() < kLength ||
      (text.size() > kLength && IsDigit(text[kLength]))) {
    return false;
  }
  const char* t = text.data();
  auto digit = [t](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(t[i])) - '0';
  };
  static constexpr uint8_t kDigitsAt[14] = {0, 1,  2,  3,  5,  6,  8,
                                            9, 11, 12, 14, 15, 17, 18};
  uint32_t bad = (t[4] != '-') | (t[7] != '-') | (t[10] != ' ') |
                 (t[13] != ':') | (t[16] != ':');
  for (const uint8_t at : kDigitsAt) bad |= digit(at) > 9;
  if (bad != 0) return false;
  auto two = [&](size_t i) {
    return static_cast<int32_t>(digit(i) * 10 + digit(i + 1));
  };
  fields[0] = two(0) * 100 + two(2);
  fields[1] = two(5);
  fields[2] = two(8);
  fields[3] = two(11);
  fields[4] = two(14);
  fields[5] = two(17);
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
