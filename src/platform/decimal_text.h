// Decimal text to 32-bit integers by the C library's rules (leading white
// space, one optional sign, digits up to the first non-digit), written here
// so that every build saturates the same way on overflow.
#ifndef VANTRY_PLATFORM_DECIMAL_TEXT_H_
#define VANTRY_PLATFORM_DECIMAL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantry {

// White space as the C locale's isspace sees it.
inline bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads one number at text[*pos] the way "%d" does: skips white space, takes
// an optional sign and at least one digit. On success advances *pos past the
// last digit, stores the value (clamped to the 32-bit range) and returns
// true; without a digit returns false and leaves *pos and *value alone.
bool ScanDecimalInt32(std::string_view text, size_t* pos, int32_t* value);

// atoi / atol: the leading number of text, 0 when it has none. A value
// beyond the 32-bit range gives INT32_MIN or INT32_MAX, as a 32-bit strtol.
int32_t DecimalToInt32(std::string_view text);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_DECIMAL_TEXT_H_
