#include "platform/byte_search.h"

#include <cstring>

#include "platform/cpu_features.h"

#if VANTRY_X86
#include <immintrin.h>
#endif

namespace vantry {
namespace {

// Whole vectors only: the bytes after the last one are left to memchr, so
// that no load passes the end.
#if VANTRY_X86 && defined(__i386__)
VANTRY_TARGET("avx2")
VANTRY_VECTOR_ENTRY __attribute__((noinline)) const char* FindZeroByteAvx2(
    const char* data, size_t size) {
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  // Four vectors a step, tested together by their least byte: a file's
  // text has no NUL, and one test in four keeps the loop at the loads.
  for (; i + 128 <= size; i += 128) {
    const auto* v = reinterpret_cast<const __m256i*>(data + i);
    const __m256i least = _mm256_min_epu8(
        _mm256_min_epu8(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
        _mm256_min_epu8(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) != 0) break;
  }
  for (; i + 32 <= size; i += 32) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const auto mask =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
    if (mask != 0) return data + i + __builtin_ctz(mask);
  }
  return static_cast<const char*>(std::memchr(data + i, 0, size - i));
}

VANTRY_TARGET("sse2")
VANTRY_VECTOR_ENTRY __attribute__((noinline)) const char* FindZeroByteSse2(
    const char* data, size_t size) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(data + i);
    const __m128i least = _mm_min_epu8(
        _mm_min_epu8(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
        _mm_min_epu8(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) break;
  }
  for (; i + 16 <= size; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (mask != 0) return data + i + __builtin_ctz(mask);
  }
  return static_cast<const char*>(std::memchr(data + i, 0, size - i));
}
#endif

}  // namespace

const char* FindZeroByte(const char* data, size_t size) {
#if VANTRY_X86 && defined(__i386__)
  if (size >= 32) {
    const CpuLevel level = CpuFeatureLevel();
    if (level >= CpuLevel::kAvx2) return FindZeroByteAvx2(data, size);
    if (level >= CpuLevel::kSse2) return FindZeroByteSse2(data, size);
  }
#endif
  return static_cast<const char*>(std::memchr(data, 0, size));
}

}  // namespace vantry
