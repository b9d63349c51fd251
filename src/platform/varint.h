// LEB128 varints: seven bits a byte, low bits first, the high bit set on
// every byte but the last. The packed records' counts and the packed
// lists' entry headers are written so.
#ifndef VANTRY_PLATFORM_VARINT_H_
#define VANTRY_PLATFORM_VARINT_H_

#include <cstddef>
#include <cstdint>

namespace vantry {

// The most bytes a varint of a size_t takes.
constexpr size_t kMaxVarintBytes = 10;

// Writes v at out and returns how many bytes it took.
inline size_t PutVarint(uint8_t* out, size_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

// Reads the varint at in into *v and returns how many bytes it took.
inline size_t GetVarint(const uint8_t* in, size_t* v) {
  size_t n = 0;
  size_t shift = 0;
  *v = 0;
  for (;;) {
    const uint8_t b = in[n++];
    *v |= static_cast<size_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return n;
    shift += 7;
  }
}

}  // namespace vantry

#endif  // VANTRY_PLATFORM_VARINT_H_
