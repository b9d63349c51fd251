// The search for a file's first NUL, which reads every byte of it: on the
// 32-bit builds in vector loads of its own where the processor has them,
// since a DLL's C library is the host's and its memchr may go a byte at a
// time.
#ifndef VANTRY_PLATFORM_BYTE_SEARCH_H_
#define VANTRY_PLATFORM_BYTE_SEARCH_H_

#include <cstddef>

namespace vantry {

// The first zero byte of [data, data + size), or null; as memchr(data, 0,
// size).
const char* FindZeroByte(const char* data, size_t size);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_BYTE_SEARCH_H_
