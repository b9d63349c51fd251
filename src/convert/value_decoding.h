// Decoding of the old history's values: Base64 of "AA" + value + "ZZ", and
// the two converters applied to decoded values. None reports an error: what
// does not decode reads as an empty string, a half-byte 0 or the number 0.
#ifndef VANTRY_CONVERT_VALUE_DECODING_H_
#define VANTRY_CONVERT_VALUE_DECODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantry {

// The unwrapped value of a wrapped text, or an empty string.
std::string DecodeWrappedValue(std::string_view text);

// Decodes input_length characters (groups of four valid characters; every
// other byte is skipped). Returns 0, touching nothing, when a pointer is
// null; else writes *out_length bytes (at most 3/4 of input_length) and
// returns 1. REQUIRES: output has room for the result.
int Base64Decode(const char* input, size_t input_length, uint8_t* output,
                 size_t* out_length);

// Two hexadecimal digits per byte (any other character is 0), an odd last
// digit ignored, at most max_bytes bytes written. Returns the bytes written.
size_t HexToBytes(std::string_view text, uint8_t* output, size_t max_bytes);

// Every ASCII digit of text, in order, modulo 2^64; other bytes skipped.
uint64_t ParseDecimalU64(std::string_view text);

}  // namespace vantry

#endif  // VANTRY_CONVERT_VALUE_DECODING_H_
