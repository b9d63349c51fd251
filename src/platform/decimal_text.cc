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
  // In 32 bits, which a 32-bit build does in one register.
  constexpr uint32_t kCap = uint32_t{INT32_MAX} + 1;
  uint32_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint32_t>(text[i] - '0');
    magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
  }
  if (negative) {
    *value = magnitude == kCap ? INT32_MIN : -static_cast<int32_t>(magnitude);
  } else {
    *value = magnitude == kCap ? INT32_MAX : static_cast<int32_t>(magnitude);
  }
  *pos = i;
  return true;
}

int32_t DecimalToInt32(std::string_view text) {
  size_t pos = 0;
  int32_t value = 0;
  return ScanDecimalInt32(text, &pos, &value) ? value : 0;
}

}  // namespace vantry
