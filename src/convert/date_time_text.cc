#include "convert/date_time_text.h"

#include <cstdint>

#include "platform/decimal_text.h"

namespace vantry {

COleDateTime ParseDateTimeText(std::string_view text) {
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
