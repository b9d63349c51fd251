#include "platform/secure_wipe.h"

#include <cstdint>
#include <cstring>

#include "platform/cpu_features.h"

#if VANTRY_X86
#include <immintrin.h>
#endif

namespace vantry {
namespace {

// A 32-bit DLL's C library is the host's, whose memset may store four bytes
// at a time: where the processor has them, vector stores of our own, the
// last one overlapping the one before.
#if VANTRY_X86 && defined(__i386__)
VANTRY_TARGET("avx2")
VANTRY_VECTOR_ENTRY __attribute__((noinline)) void ZeroFillAvx2(uint8_t* out,
                                                                size_t size) {
  const __m256i zero = _mm256_setzero_si256();
  for (size_t i = 0; i + 32 < size; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), zero);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size - 32), zero);
}

VANTRY_TARGET("sse2")
VANTRY_VECTOR_ENTRY __attribute__((noinline)) void ZeroFillSse2(uint8_t* out,
                                                                size_t size) {
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i + 16 < size; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), zero);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16), zero);
}
#endif

}  // namespace

void ZeroFill(void* block, size_t size) {
  auto* out = static_cast<uint8_t*>(block);
#if VANTRY_X86 && defined(__i386__)
  if (size >= 32) {
    const CpuLevel level = CpuFeatureLevel();
    if (level >= CpuLevel::kAvx2) return ZeroFillAvx2(out, size);
    if (level >= CpuLevel::kSse2) return ZeroFillSse2(out, size);
  }
#endif
  std::memset(out, 0, size);
}

void SecureWipe(void* block, size_t size) {
  if (size == 0) return;
#if defined(__GNUC__)
  ZeroFill(block, size);
  // The bytes are taken as read by code the compiler cannot see, so the
  // fill stays even when the block is freed right after.
  __asm__ __volatile__("" : : "r"(block) : "memory");
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

}  // namespace vantry
