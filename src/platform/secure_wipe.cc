#include "platform/secure_wipe.h"

#include <cstring>

namespace vantry {

void SecureWipe(void* block, size_t size) {
  if (size == 0) return;
#if defined(__GNUC__)
  std::memset(block, 0, size);
  // The bytes are taken as read by code the compiler cannot see, so the
  // fill stays even when the block is freed right after.
  __asm__ __volatile__("" : : "r"(block) : "memory");
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

}  // namespace vantry
