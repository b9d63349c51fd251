// Builds the old history's wrapped values for tests: standard Base64 of
// "AA", the value and "ZZ", with "=" fill.
#ifndef VANTRY_TESTS_CONVERT_WRAPPED_TEXT_H_
#define VANTRY_TESTS_CONVERT_WRAPPED_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vantry {

inline std::string Base64Encode(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

inline std::string Wrap(std::string_view value) {
  return Base64Encode("AA" + std::string(value) + "ZZ");
}

}  // namespace vantry

#endif  // VANTRY_TESTS_CONVERT_WRAPPED_TEXT_H_
