// The parser's jump to the next "<" or ">": the two differ only in bit 1,
// so with that bit set in every byte the search is one for ">" alone, done
// a word of 8 bytes at a time, or 16 with SSE2 where the target has it.
// The scan has no end pointer: the text must end in a ">" sentinel.
#ifndef VANTRY_MARKUP_BRACKET_SCAN_H_
#define VANTRY_MARKUP_BRACKET_SCAN_H_

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantry {

// REQUIRES: a ">" at or after p, with 7 readable bytes after it.
inline const char* FindBracketByWords(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  for (;;) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t x = (word | (kOnes * 0x02)) ^ (kOnes * '>');
    // The high bit of each zero byte of x; a false mark can only stand
    // above a true one (a borrow), so the lowest mark is exact.
    const uint64_t marks = (x - kOnes) & ~x & (kOnes * 0x80);
    if (marks != 0) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return p + (__builtin_ctzll(marks) >> 3);
#else
      while ((*p | 0x02) != '>') ++p;
      return p;
#endif
    }
    p += sizeof word;
  }
}

#if defined(__SSE2__)
// REQUIRES: a ">" at or after p, with 15 readable bytes after it.
inline const char* FindBracketSse2(const char* p) {
  const __m128i bit = _mm_set1_epi8(0x02);
  const __m128i angle = _mm_set1_epi8('>');
  for (;;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, bit), angle));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
}
#endif

// The first "<" or ">" at or after p.
// REQUIRES: a ">" at or after p, with 15 readable bytes after it.
inline const char* FindBracket(const char* p) {
#if defined(__SSE2__)
  return FindBracketSse2(p);
#else
  return FindBracketByWords(p);
#endif
}

}  // namespace vantry

#endif  // VANTRY_MARKUP_BRACKET_SCAN_H_
