#include "convert/value_decoding.h"

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cpu_features.h"
#include "platform/word_scan.h"

// The vector paths are built for their own instructions (SSSE3 everywhere,
// SSE2 too on the builds that do not assume it) and taken only where the
// processor has them.
#if VANTRY_X86
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace vantry {
namespace {

constexpr uint8_t kNoValue = 0xFF;

// The standard alphabet, built from its character ranges.
constexpr std::array<uint8_t, 256> MakeBase64Values() {
  std::array<uint8_t, 256> values{};
  for (auto& v : values) v = kNoValue;
  for (int c = 'A'; c <= 'Z'; ++c) values[c] = static_cast<uint8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c)
    values[c] = static_cast<uint8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c)
    values[c] = static_cast<uint8_t>(c - '0' + 52);
  values['+'] = 62;
  values['/'] = 63;
  return values;
}

constexpr std::array<uint8_t, 256> kBase64Values = MakeBase64Values();

// A digit's value; 0 for any other byte but NUL, which is marked: a
// content id is 40 digits of either case, and a branch per digit would
// mispredict on most of them.
constexpr uint8_t kHexNul = 0x80;
constexpr std::array<uint8_t, 256> MakeHexValues() {
  std::array<uint8_t, 256> values{};
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    values[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    values[c] = static_cast<uint8_t>(c - 'A' + 10);
  values[0] = kHexNul;
  return values;
}

constexpr std::array<uint8_t, 256> kHexValues = MakeHexValues();

// The high bit of a byte is marked where some byte of the three low bytes
// of group is 0 (the top byte is filled so that it never counts).
inline uint32_t ZeroBytesOf(uint32_t group) {
  return ZeroByteMarks<uint32_t>(group | 0xFF000000u);
}

inline void PutGroup(uint32_t group, uint8_t* out) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

#if VANTRY_X86
#define VANTRY_SSE2_FUNCTION VANTRY_TARGET_SSE2 inline

// The lanes of c from lo to hi. Signed compares: bytes from 0x80 are
// negative and fall in no range.
VANTRY_SSE2_FUNCTION __m128i InRange(__m128i c, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(lo - 1)),
                       _mm_cmpgt_epi8(_mm_set1_epi8(hi + 1), c));
}

// Blocks of sixteen characters. Simd::Values gives the values of 16 characters
// (0 for a character not of the alphabet; "=" included) and a bit per character
// of the alphabet; Simd::Pack puts the 12 bytes of the four groups in the low
// lanes.
struct Sse2 {
  VANTRY_TARGET_SSE2 static inline __m128i Values(__m128i c, int* valid) {
    const __m128i upper = InRange(c, 'A', 'Z');
    const __m128i lower = InRange(c, 'a', 'z');
    const __m128i digit = InRange(c, '0', '9');
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i ok =
        _mm_or_si128(_mm_or_si128(upper, lower),
                     _mm_or_si128(_mm_or_si128(digit, plus), slash));
    *valid = _mm_movemask_epi8(ok);
    // Each class's distance to its values, picked by its mask (mod 256).
    __m128i shift = _mm_and_si128(upper, _mm_set1_epi8(-'A'));
    shift = _mm_or_si128(shift, _mm_and_si128(lower, _mm_set1_epi8(26 - 'a')));
    shift = _mm_or_si128(shift, _mm_and_si128(digit, _mm_set1_epi8(52 - '0')));
    shift = _mm_or_si128(shift, _mm_and_si128(plus, _mm_set1_epi8(62 - '+')));
    shift = _mm_or_si128(shift, _mm_and_si128(slash, _mm_set1_epi8(63 - '/')));
    return _mm_and_si128(_mm_add_epi8(c, shift), ok);
  }

  VANTRY_TARGET_SSE2 static inline __m128i Pack(__m128i v) {
    // Pairs of 6-bit values into 12 bits, then pairs of those into the 24
    // bits of a group, its first byte highest.
    const __m128i pairs =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), 6),
                     _mm_srli_epi16(v, 8));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // Byte order reversed in each group: its bytes in lanes 1 to 3.
    __m128i t =
        _mm_or_si128(_mm_slli_epi16(groups, 8), _mm_srli_epi16(groups, 8));
    t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xB1), 0xB1);
    // Two groups into the low six bytes of each half, then the halves
    // side by side.
    const __m128i q = _mm_or_si128(
        _mm_and_si128(_mm_srli_epi64(t, 8), _mm_set1_epi64x(0xFFFFFF)),
        _mm_and_si128(_mm_srli_epi64(t, 16), _mm_set1_epi64x(0xFFFFFF000000)));
    return _mm_or_si128(
        _mm_move_epi64(q),
        _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), q), 2));
  }
};

struct Ssse3 {
  // By the high and low half of each byte: a class of the high half and
  // the classes for which a low half is not of the alphabet.
  VANTRY_TARGET("ssse3") static inline __m128i Values(__m128i c, int* valid) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(c, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i lo_bad =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                      0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i hi_class =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                      0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lo_bad, lo),
                                      _mm_shuffle_epi8(hi_class, hi));
    const __m128i ok = _mm_cmpeq_epi8(bad, _mm_setzero_si128());
    *valid = _mm_movemask_epi8(ok);
    // The distance to the values by the high half; "/" shares its high
    // half with "+" and takes the entry below.
    const __m128i shifts =
        _mm_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a',
                      26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i index =
        _mm_add_epi8(hi, _mm_cmpeq_epi8(c, _mm_set1_epi8('/')));
    return _mm_and_si128(_mm_add_epi8(c, _mm_shuffle_epi8(shifts, index)), ok);
  }

  VANTRY_TARGET("ssse3") static inline __m128i Pack(__m128i v) {
    const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8,
                                                  14, 13, 12, -1, -1, -1, -1));
  }
};

// The low lanes are where the decoded bytes are kept; lanes 12 to 15 are
// not bytes of the value and are never looked at.
VANTRY_SSE2_FUNCTION int ZeroLanes(__m128i bytes) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
}

// Sixteen characters at once when all of them are of the alphabet: four
// whole groups, 12 bytes written to out. Returns false, writing nothing,
// when any one is not, so that the exact rules of the loop below apply.
VANTRY_SSE2_FUNCTION bool DecodeSixteen(const unsigned char* in, uint8_t* out,
                                        uint32_t* zeros) {
  int valid;
  const __m128i bytes = Sse2::Pack(Sse2::Values(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), &valid));
  if (valid != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  const auto last =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(out + 8, &last, 4);
  *zeros |= static_cast<uint32_t>(ZeroLanes(bytes) & 0x0FFF);
  return true;
}
#endif

// Decodes as Base64Decode does and tells whether a zero byte was written,
// so that the common value, which has none, needs no search for it. With
// kBlocks, sixteen characters at a time where they allow it (SSE2).
template <bool kBlocks>
__attribute__((always_inline)) inline bool DecodeBase64With(
    const unsigned char* in, size_t input_length, uint8_t* output,
    size_t* out_length) {
  size_t count = 0;
  size_t i = 0;
  uint32_t zeros = 0;
  while (i < input_length) {
    // Most groups are four valid characters in a row; a group with a
    // character of no value, or the last short one, takes the loop below.
    while (i + 4 <= input_length) {
#if VANTRY_X86
      if (kBlocks && i + 16 <= input_length &&
          DecodeSixteen(in + i, output + count, &zeros)) {
        count += 12;
        i += 16;
        continue;
      }
#endif
      const uint32_t a = kBase64Values[in[i]];
      const uint32_t b = kBase64Values[in[i + 1]];
      const uint32_t c = kBase64Values[in[i + 2]];
      const uint32_t d = kBase64Values[in[i + 3]];
      if (((a | b | c | d) & 0xC0) != 0) break;
      const uint32_t group = a << 18 | b << 12 | c << 6 | d;
      PutGroup(group, output + count);
      zeros |= ZeroBytesOf(group);
      count += 3;
      i += 4;
    }
    if (i >= input_length) break;
    // The usual end, "xx==" or "xxx=", without the loop below.
    if (i + 4 == input_length && in[i + 3] == '=') {
      const uint32_t a = kBase64Values[in[i]];
      const uint32_t b = kBase64Values[in[i + 1]];
      const uint32_t c = in[i + 2] == '=' ? 0 : kBase64Values[in[i + 2]];
      if (((a | b | c) & 0xC0) == 0) {
        const uint32_t group = a << 18 | b << 12 | c << 6;
        const auto first = static_cast<uint8_t>(group >> 16);
        output[count++] = first;
        zeros |= first == 0;
        if (in[i + 2] != '=') {
          const auto second = static_cast<uint8_t>(group >> 8);
          output[count++] = second;
          zeros |= second == 0;
        }
        break;
      }
    }
    uint32_t accumulator = 0;
    int valid = 0;
    while (valid < 4 && i < input_length) {
      const uint8_t v = kBase64Values[in[i++]];
      if (v == kNoValue) continue;
      accumulator = (accumulator << 6) | v;
      ++valid;
    }
    const int bits = valid * 6;
    accumulator <<= 24 - bits;
    for (int b = 0; b < bits / 8; ++b) {
      const auto byte = static_cast<uint8_t>(accumulator >> (16 - 8 * b));
      output[count++] = byte;
      zeros |= byte == 0;
    }
  }
  *out_length = count;
  return zeros != 0;
}

// Each out of line, also for the vector decodes, which inline all else
// they call.
__attribute__((noinline)) bool DecodeBase64Plain(const unsigned char* in,
                                                 size_t input_length,
                                                 uint8_t* output,
                                                 size_t* out_length) {
  return DecodeBase64With<false>(in, input_length, output, out_length);
}

struct NoSimd {};

// A text that is not plain (below): always the exact rules.
inline bool DecodePlain(NoSimd, const unsigned char*, size_t, uint8_t*, size_t*,
                        bool*) {
  return false;
}

inline bool DecodeRules(NoSimd, const unsigned char* in, size_t input_length,
                        uint8_t* output, size_t* out_length) {
  return DecodeBase64Plain(in, input_length, output, out_length);
}

#if VANTRY_X86
VANTRY_TARGET_SSE2 VANTRY_VECTOR_ENTRY __attribute__((noinline)) bool
DecodeBase64Sse2(const unsigned char* in, size_t input_length, uint8_t* output,
                 size_t* out_length) {
  return DecodeBase64With<true>(in, input_length, output, out_length);
}

template <class Simd>
inline bool DecodeRules(Simd, const unsigned char* in, size_t input_length,
                        uint8_t* output, size_t* out_length) {
  return DecodeBase64Sse2(in, input_length, output, out_length);
}

// The plain form of a value, which nearly every one has: a length that is a
// multiple of four, at least 8, every character of the alphabet but for one
// or two "=" that end it. Such a text decodes a block at a time straight to
// the output, stores of sixteen bytes included; any other text takes the
// exact rules of DecodeBase64.
// REQUIRES: out has room for at least max(size, 16) bytes. Returns false,
// having written only within that room, when the text is not plain.
template <class Simd>
VANTRY_SSE2_FUNCTION bool DecodePlain(Simd, const unsigned char* in,
                                      size_t size, uint8_t* out,
                                      size_t* out_length, bool* zero) {
  if (size % 4 != 0 || size < 8) return false;
  const int fill = in[size - 1] != '=' ? 0 : in[size - 2] != '=' ? 1 : 2;
  const size_t n = size / 4 * 3 - fill;
  int zeros;
  if (size >= 16) {
    zeros = 0;
    size_t i = 0;
    size_t o = 0;
    for (; i + 16 < size; i += 16, o += 12) {
      int valid;
      const __m128i bytes = Simd::Pack(Simd::Values(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), &valid));
      if (valid != 0xFFFF) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
      zeros |= ZeroLanes(bytes) & 0x0FFF;
    }
    // The last sixteen characters end the text, over groups done already;
    // their 16-byte store ends at most at size.
    i = size - 16;
    o = i / 4 * 3;
    int valid;
    const __m128i bytes = Simd::Pack(Simd::Values(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), &valid));
    const int want = 0xFFFF >> fill;
    if ((valid & want) != want) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
    zeros |= ZeroLanes(bytes) & (0x0FFF >> fill);
  } else {
    // 8 or 12 characters, read without passing the text's end; the lanes
    // behind them are 0, not of the alphabet.
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i tail = _mm_srl_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + size - 8)),
        _mm_cvtsi32_si128(static_cast<int>(8 * (16 - size))));
    int valid;
    const __m128i bytes =
        Simd::Pack(Simd::Values(_mm_unpacklo_epi64(head, tail), &valid));
    const int want = (1 << (size - fill)) - 1;
    if ((valid & want) != want) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    zeros = ZeroLanes(bytes) & ((1 << n) - 1);
  }
  *out_length = n;
  *zero = zeros != 0;
  return true;
}
#endif

// REQUIRES: text.size() >= 4; out has room for max(text.size(), 16) bytes.
template <class Simd>
inline std::string_view DecodeWrapped(std::string_view text, uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = 0;
  bool zero = false;
  if (!DecodePlain(Simd{}, in, text.size(), out, &n, &zero)) {
    zero = DecodeRules(Simd{}, in, text.size(), out, &n);
  }
  out[n] = 0;
  const auto* bytes = reinterpret_cast<const char*>(out);
  // The length is known from the decode unless a zero byte cut it short.
  const size_t length = zero ? std::strlen(bytes) : n;
  const std::string_view s(bytes, length);
  if (s.size() > 4 && s[0] == 'A' && s[1] == 'A' && s[s.size() - 2] == 'Z' &&
      s[s.size() - 1] == 'Z') {
    return s.substr(2, s.size() - 4);
  }
  return {};
}

template <class Simd>
inline void DecodeWrappedAll(const WrappedPiece* texts, size_t count,
                             WrappedPiece* values, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const std::string_view text = texts[i].view();
    const std::string_view value =
        text.size() < 4 ? std::string_view() : DecodeWrapped<Simd>(text, out);
    values[i] = WrappedPiece{value.data(), value.size()};
    out += WrappedValueRoom(text.size());
  }
}

#if VANTRY_X86
// flatten: the blocks' SSSE3 steps can be inlined only into an SSSE3
// function, and the whole decode is one such function.
VANTRY_TARGET("ssse3")
VANTRY_VECTOR_ENTRY __attribute__((flatten)) std::string_view
DecodeWrappedSsse3(std::string_view text, uint8_t* out) {
  return DecodeWrapped<Ssse3>(text, out);
}

VANTRY_TARGET("ssse3")
VANTRY_VECTOR_ENTRY __attribute__((flatten)) void DecodeWrappedAllSsse3(
    const WrappedPiece* texts, size_t count, WrappedPiece* values,
    uint8_t* out) {
  DecodeWrappedAll<Ssse3>(texts, count, values, out);
}

// Where the build assumes SSE2 this one is inlined into its caller; the
// others build it for SSE2, flattened as the SSSE3 one.
#if defined(__SSE2__)
inline std::string_view DecodeWrappedSse2(std::string_view text, uint8_t* out) {
  return DecodeWrapped<Sse2>(text, out);
}
inline void DecodeWrappedAllSse2(const WrappedPiece* texts, size_t count,
                                 WrappedPiece* values, uint8_t* out) {
  DecodeWrappedAll<Sse2>(texts, count, values, out);
}
#else
VANTRY_TARGET("sse2")
VANTRY_VECTOR_ENTRY __attribute__((flatten)) std::string_view DecodeWrappedSse2(
    std::string_view text, uint8_t* out) {
  return DecodeWrapped<Sse2>(text, out);
}
VANTRY_TARGET("sse2")
VANTRY_VECTOR_ENTRY __attribute__((flatten)) void DecodeWrappedAllSse2(
    const WrappedPiece* texts, size_t count, WrappedPiece* values,
    uint8_t* out) {
  DecodeWrappedAll<Sse2>(texts, count, values, out);
}
#endif
#endif

}  // namespace

uint8_t* CDecodeBuffer::Allocate(size_t size) {
  auto* block = static_cast<uint8_t*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void CDecodeBuffer::Free(uint8_t* block) { std::free(block); }

std::string_view DecodeWrappedValue(std::string_view text,
                                    CDecodeBuffer& buffer) {
  if (text.size() < 4) return {};
  assert(buffer.size() >= text.size());
  // The buffer's room is at least kInlineSize, so also 16 bytes for a
  // short text.
  static_assert(CDecodeBuffer::kInlineSize >= 16, "room for a block's store");
#if VANTRY_X86
  const CpuLevel level = CpuFeatureLevel();
  if (level >= CpuLevel::kSsse3) return DecodeWrappedSsse3(text, buffer.data());
  if (level >= CpuLevel::kSse2) return DecodeWrappedSse2(text, buffer.data());
#endif
  return DecodeWrapped<NoSimd>(text, buffer.data());
}

void DecodeWrappedValues(const WrappedPiece* texts, size_t count,
                         WrappedPiece* values, uint8_t* out) {
#if VANTRY_X86
  const CpuLevel level = CpuFeatureLevel();
  if (level >= CpuLevel::kSsse3) {
    return DecodeWrappedAllSsse3(texts, count, values, out);
  }
  if (level >= CpuLevel::kSse2) {
    return DecodeWrappedAllSse2(texts, count, values, out);
  }
#endif
  DecodeWrappedAll<NoSimd>(texts, count, values, out);
}

std::string DecodeWrappedValue(std::string_view text) {
  if (text.size() < 4) return {};
  CDecodeBuffer buffer(text.size());
  return std::string(DecodeWrappedValue(text, buffer));
}

int Base64Decode(const char* input, size_t input_length, uint8_t* output,
                 size_t* out_length) {
  if (input == nullptr || output == nullptr || out_length == nullptr) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input);
#if VANTRY_X86
  if (CpuHas(CpuLevel::kSse2)) {
    DecodeBase64Sse2(in, input_length, output, out_length);
    return 1;
  }
#endif
  DecodeBase64Plain(in, input_length, output, out_length);
  return 1;
}

size_t HexToBytes(std::string_view text, uint8_t* output, size_t max_bytes) {
  size_t pairs = text.size() / 2;
  if (pairs > max_bytes) pairs = max_bytes;
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t high = kHexValues[static_cast<unsigned char>(text[2 * i])];
    const uint8_t low = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    // A NUL in either digit ends the text before this pair.
    if (((high | low) & kHexNul) != 0) return i;
    output[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return pairs;
}

uint64_t ParseDecimalU64(std::string_view text) {
#if SIZE_MAX > 0xFFFFFFFFu
  uint64_t value = 0;
  for (char c : text) {
    if (c == '\0') break;
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  return value;
#else
  // Nine digits at a time in 32 bits, then one 64-bit step for them: the
  // same value modulo 2^64, where a 64-bit step per digit is several
  // instructions on a 32-bit build.
  uint64_t value = 0;
  uint32_t chunk = 0;
  uint32_t scale = 1;
  for (char c : text) {
    if (c == '\0') break;
    if (c < '0' || c > '9') continue;
    chunk = chunk * 10 + static_cast<uint32_t>(c - '0');
    scale *= 10;
    if (scale == 1000000000u) {
      value = value * scale + chunk;
      chunk = 0;
      scale = 1;
    }
  }
  return value * scale + chunk;
#endif
}

}  // namespace vantry
