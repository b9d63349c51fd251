#include "platform/decimal_text.h"

namespace vantry {

bool ScanDecimalInt32(std::string_view text, size_t* pos, int32_t* value) {
  size_t i = *pos;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  // The magnitude saturates just above the largest value either sign can
  // take, so any run of digits fits.
  constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX) signed_value = INT32_MAX;
  if (signed_value < INT32_MIN) signed_value = INT32_MIN;
  *value = static_cast<int32_t>(signed_value);
  *pos = i;
  return true;
}

int32_t DecimalToInt32(std::string_view text) {
  size_t pos = 0;
  int32_t value = 0;
  return ScanDecimalInt32(text, &pos, &value) ? value : 0;
}

}  // namespace vantry
