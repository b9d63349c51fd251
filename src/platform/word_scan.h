// The word-at-a-time look for a byte value: the marks of a word's zero
// bytes (a search for byte c is one for zero in word ^ RepeatByte(c)),
// written once for every scan that looks at eight bytes at a time.
#ifndef VANTRY_PLATFORM_WORD_SCAN_H_
#define VANTRY_PLATFORM_WORD_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantry {

// Byte c in every byte of a Word (uint32_t or uint64_t).
template <typename Word>
constexpr Word RepeatByte(uint8_t c) {
  return static_cast<Word>(~Word{0} / 0xFF * c);
}

// The high bit of each zero byte of word, and possibly of a byte above a
// zero one (through the borrow): any mark means a zero byte, and the
// lowest mark is exact.
template <typename Word>
constexpr Word ZeroByteMarks(Word word) {
  return static_cast<Word>((word - RepeatByte<Word>(0x01)) & ~word &
                           RepeatByte<Word>(0x80));
}

// The high bit of each zero byte of word, and of no other.
template <typename Word>
constexpr Word ExactZeroByteMarks(Word word) {
  constexpr Word kLow7 = RepeatByte<Word>(0x7F);
  return static_cast<Word>(~(((word & kLow7) + kLow7) | word | kLow7));
}

// Eight bytes from p, in memory order, at any alignment.
inline uint64_t LoadWord(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// A machine word's bytes from p (four on a 32-bit build, where a 64-bit
// word is two registers and its arithmetic a carry chain).
#if SIZE_MAX > 0xFFFFFFFFu
using NativeWord = uint64_t;
#else
using NativeWord = uint32_t;
#endif
inline NativeWord LoadNativeWord(const void* p) {
  NativeWord word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The count of zero bits below the lowest set bit. REQUIRES: w != 0. On a
// 32-bit build in two halves: the 64-bit builtin is a library call there.
inline size_t LowestSetBit(uint64_t w) {
#if defined(__GNUC__) && defined(__i386__)
  const auto low = static_cast<uint32_t>(w);
  return low != 0 ? static_cast<size_t>(__builtin_ctz(low))
                  : 32 + static_cast<size_t>(
                             __builtin_ctz(static_cast<uint32_t>(w >> 32)));
#elif defined(__GNUC__)
  return static_cast<size_t>(__builtin_ctzll(w));
#else
  size_t n = 0;
  while (!(w & 1)) w >>= 1, ++n;
  return n;
#endif
}

// Where the first zero byte in memory order of a word read with LoadWord
// is, or 8 when it has none.
inline size_t FirstZeroByte(uint64_t word) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t marks = ZeroByteMarks(word);
  return marks == 0 ? 8 : LowestSetBit(marks) >> 3;
#else
  // Byte 0 may be the highest byte: only exact marks show the first one.
  const uint64_t marks = ExactZeroByteMarks(word);
  for (size_t i = 0; i < 8; ++i) {
    uint8_t byte;
    std::memcpy(&byte, reinterpret_cast<const uint8_t*>(&marks) + i, 1);
    if (byte != 0) return i;
  }
  return 8;
#endif
}

// The same for a word of four bytes (LoadNativeWord on a 32-bit build):
// 4 when it has none.
inline size_t FirstZeroByte(uint32_t word) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint32_t marks = ZeroByteMarks(word);
  return marks == 0 ? 4 : static_cast<size_t>(__builtin_ctz(marks)) >> 3;
#else
  const uint32_t marks = ExactZeroByteMarks(word);
  for (size_t i = 0; i < 4; ++i) {
    uint8_t byte;
    std::memcpy(&byte, reinterpret_cast<const uint8_t*>(&marks) + i, 1);
    if (byte != 0) return i;
  }
  return 4;
#endif
}

}  // namespace vantry

#endif  // VANTRY_PLATFORM_WORD_SCAN_H_
