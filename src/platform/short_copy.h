// A copy of a short run of bytes by its exact length, inline: the texts
// and literals the transfer copies are mostly a few dozen bytes, where a
// call costs more than the copy (on the 32-bit Windows build the call goes
// to the host's C runtime, whose small copies are slow). Reads and writes
// stay inside the n bytes, the last chunk overlapping the one before.
#ifndef VANTRY_PLATFORM_SHORT_COPY_H_
#define VANTRY_PLATFORM_SHORT_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/cpu_features.h"

namespace vantry {

// REQUIRES: n >= 1.
VANTRY_ALWAYS_INLINE inline void CopyBytesOfAtLeastOne(void* to,
                                                       const void* from,
                                                       size_t n) {
  auto* out = static_cast<uint8_t*>(to);
  const auto* in = static_cast<const uint8_t*>(from);
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(out + i, in + i, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}

VANTRY_ALWAYS_INLINE inline void CopyShortBytes(void* to, const void* from,
                                                size_t n) {
  if (n != 0) CopyBytesOfAtLeastOne(to, from, n);
}

}  // namespace vantry

#endif  // VANTRY_PLATFORM_SHORT_COPY_H_
