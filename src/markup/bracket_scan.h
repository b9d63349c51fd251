// The parser's jump to the next "<" or ">": the two differ only in bit 1,
// so with that bit set in every byte the search is one for ">" alone, done
// a word of 8 bytes at a time, or a block at a time with SSE2 where the
// processor has it (chosen at run time on the 32-bit builds, which do not
// assume it). The scan has no end pointer: the text must end in a ">"
// sentinel.
#ifndef VANTRY_MARKUP_BRACKET_SCAN_H_
#define VANTRY_MARKUP_BRACKET_SCAN_H_

#include <cstdint>

#include "platform/cpu_features.h"
#include "platform/word_scan.h"

#if VANTRY_X86
#include <emmintrin.h>
#endif

namespace vantry {

// REQUIRES: a ">" at or after p, with 7 readable bytes after it.
inline const char* FindBracketByWords(const char* p) {
  constexpr uint64_t kBit = RepeatByte<uint64_t>(0x02);
  constexpr uint64_t kAngle = RepeatByte<uint64_t>('>');
  for (;;) {
    const size_t at = FirstZeroByte((LoadWord(p) | kBit) ^ kAngle);
    if (at != 8) return p + at;
    p += 8;
  }
}

#if VANTRY_X86
// The search over blocks: the brackets of a block of 64 bytes (32 on
// the 32-bit builds, where a mask of 64 bits is two registers) are found by
// one set of vector compares and kept as a mask, so the next searches that
// land in the block cost a shift and a bit scan. A text's length then no
// longer decides how many steps, and how many mispredicted branches, a
// search takes. One finder serves one stretch of bytes, searched forward:
// Moved() when the bytes move, or when bytes at or after the last answer
// change.
// REQUIRES: a ">" at or after every p asked, with kBlock - 1 readable
// bytes after it, and a processor with SSE2.
class CBracketBlocksSse2 {
 public:
#if UINTPTR_MAX > 0xFFFFFFFFu
  using Mask = uint64_t;
#else
  using Mask = uint32_t;
#endif
  static constexpr size_t kBlock = sizeof(Mask) * 8;

  VANTRY_TARGET_SSE2 const char* operator()(const char* p) {
    const uintptr_t into =
        reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_block);
    if (into < kBlock) {
      const Mask rest = m_mask >> into;
      if (rest != 0) return p + LowestSetBit(rest);
      p = m_block + kBlock;
    }
    for (;;) {
      m_block = p;
      m_mask = BlockMask(p);
      if (m_mask != 0) return p + LowestSetBit(m_mask);
      p += kBlock;
    }
  }

  void Moved() { m_block = nullptr; }

 private:
  VANTRY_TARGET_SSE2 static Mask BlockMask(const char* p) {
    const __m128i bit = _mm_set1_epi8(0x02);
    const __m128i angle = _mm_set1_epi8('>');
    Mask mask = 0;
    for (size_t i = 0; i < kBlock; i += 16) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const auto lane = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, bit), angle)));
      mask |= static_cast<Mask>(lane) << i;
    }
    return mask;
  }

  // No block yet: every p is far from it (the distance wraps).
  const char* m_block = nullptr;
  Mask m_mask = 0;
};
#endif

}  // namespace vantry

#endif  // VANTRY_MARKUP_BRACKET_SCAN_H_
