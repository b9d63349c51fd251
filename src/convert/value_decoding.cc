#include "convert/value_decoding.h"

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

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
      const uint32_t a = kBase64Values[in[i]];
      const uint32_t b = kBase64Values[in[i + 1]];
      const uint32_t c = kBase64Values[in[i + 2]];
      const uint32_t d = kBase64Values[in[i + 3]];
      if (((a | b | c | d) & 0xC0) != 0) break;
      const uint32_t group = a << 18 | b << 12 | c << 6 | d;
      output[count] = static_cast<uint8_t>(group >> 16);
      output[count + 1] = static_cast<uint8_t>(group >> 8);
      output[count + 2] = static_cast<uint8_t>(group);
      // The high bit of a byte is marked where some byte of the three is 0
      // (the top byte is filled so that it never counts).
      const uint32_t word = group | 0xFF000000u;
      zeros |= (word - 0x01010101u) & ~word & 0x80808080u;
      count += 3;
      i += 4;
    }
    if (i >= input_length) break;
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
