// A zero-fill of memory that is about to be freed or reused, which the
// compiler may not drop as a store nobody reads: the packed kept copies of
// items hold their clear passwords.
#ifndef VANTRY_PLATFORM_SECURE_WIPE_H_
#define VANTRY_PLATFORM_SECURE_WIPE_H_

#include <cstddef>

namespace vantry {

// Writes zero over bytes [block, block + size); block may be null when
// size is 0.
void SecureWipe(void* block, size_t size);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_SECURE_WIPE_H_
