#include "convert/value_decoding.h"

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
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

uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The high bit of a byte is marked where some byte of the three low bytes
// of group is 0 (the top byte is filled so that it never counts).
inline uint32_t ZeroBytesOf(uint32_t group) {
  const uint32_t word = group | 0xFF000000u;
  return (word - 0x01010101u) & ~word & 0x80808080u;
}

inline void PutGroup(uint32_t group, uint8_t* out) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

#if defined(__SSE2__)
// Sixteen characters at once when all of them are of the alphabet: four
// whole groups, 12 bytes written to out. Returns false, writing nothing,
// when any one is not, so that the exact rules of the loop below apply.
inline bool DecodeSixteen(const unsigned char* in, uint8_t* out,
                          uint32_t* zeros) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Signed compares: bytes from 0x80 are negative and fall in no range.
  const auto in_range = [&c](char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(lo - 1)),
                         _mm_cmpgt_epi8(_mm_set1_epi8(hi + 1), c));
  };
  const __m128i upper = in_range('A', 'Z');
  const __m128i lower = in_range('a', 'z');
  const __m128i digit = in_range('0', '9');
  const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
  const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
  const __m128i valid =
      _mm_or_si128(_mm_or_si128(upper, lower),
                   _mm_or_si128(_mm_or_si128(digit, plus), slash));
  if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
  // Each class's distance to its values, picked by its mask (mod 256).
  __m128i shift = _mm_and_si128(upper, _mm_set1_epi8(-'A'));
  shift = _mm_or_si128(shift, _mm_and_si128(lower, _mm_set1_epi8(26 - 'a')));
  shift = _mm_or_si128(shift, _mm_and_si128(digit, _mm_set1_epi8(52 - '0')));
  shift = _mm_or_si128(shift, _mm_and_si128(plus, _mm_set1_epi8(62 - '+')));
  shift = _mm_or_si128(shift, _mm_and_si128(slash, _mm_set1_epi8(63 - '/')));
  const __m128i v = _mm_add_epi8(c, shift);
  // Pairs of 6-bit values into 12 bits, then pairs of those into 24.
  const __m128i low8 = _mm_set1_epi16(0x00FF);
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, low8), 6),
                                     _mm_srli_epi16(v, 8));
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i groups =
      _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, low16), 12),
                   _mm_srli_epi32(pairs, 16));
  alignas(16) uint32_t g[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(g), groups);
  for (int k = 0; k < 4; ++k) {
    PutGroup(g[k], out + 3 * k);
    *zeros |= ZeroBytesOf(g[k]);
  }
  return true;
}
#endif

// Decodes as Base64Decode does and tells whether a zero byte was written,
// so that the common value, which has none, needs no search for it.
bool DecodeBase64(const unsigned char* in, size_t input_length, uint8_t* output,
                  size_t* out_length) {
  size_t count = 0;
  size_t i = 0;
  uint32_t zeros = 0;
  while (i < input_length) {
    // Most groups are four valid characters in a row; a group with a
    // character of no value, or the last short one, takes the loop below.
    while (i + 4 <= input_length) {
#if defined(__SSE2__)
      if (i + 16 <= input_length &&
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

}  // namespace

CDecodeBuffer::CDecodeBuffer(size_t size) : m_data(m_inline), m_size(size) {
  if (size > kInlineSize) {
    m_data = static_cast<uint8_t*>(std::malloc(size));
    if (m_data == nullptr) throw std::bad_alloc();
  }
}

CDecodeBuffer::~CDecodeBuffer() {
  if (m_data != m_inline) std::free(m_data);
}

std::string_view DecodeWrappedValue(std::string_view text,
                                    CDecodeBuffer& buffer) {
  if (text.size() < 4) return {};
  assert(buffer.size() >= text.size());
  uint8_t* out = buffer.data();
  size_t n = 0;
  const bool zero =
      DecodeBase64(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size(), out, &n);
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

std::string DecodeWrappedValue(std::string_view text) {
  if (text.size() < 4) return {};
  CDecodeBuffer buffer(text.size());
  return std::string(DecodeWrappedValue(text, buffer));
}

int Base64Decode(const char* input, size_t input_length, uint8_t* output,
                 size_t* out_length) {
  if (input == nullptr || output == nullptr || out_length == nullptr) return 0;
  DecodeBase64(reinterpret_cast<const unsigned char*>(input), input_length,
               output, out_length);
  return 1;
}

size_t HexToBytes(std::string_view text, uint8_t* output, size_t max_bytes) {
  text = UpToNul(text);
  size_t pairs = text.size() / 2;
  if (pairs > max_bytes) pairs = max_bytes;
  for (size_t i = 0; i < pairs; ++i) {
    output[i] = static_cast<uint8_t>(HexValue(text[2 * i]) * 16 +
                                     HexValue(text[2 * i + 1]));
  }
  return pairs;
}

uint64_t ParseDecimalU64(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c == '\0') break;
    if (c >= '0' && c <= '9')
      value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace vantry
