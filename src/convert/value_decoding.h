// Decoding of the old history's values: Base64 of "AA" + value + "ZZ", and
// the two converters applied to decoded values. None reports an error: what
// does not decode reads as an empty string, a half-byte 0 or the number 0.
#ifndef VANTRY_CONVERT_VALUE_DECODING_H_
#define VANTRY_CONVERT_VALUE_DECODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantry {

// The working area of one decode: texts of up to kInlineSize bytes decode
// inside the object (in the caller's frame); a larger size takes a heap
// block of exactly that many bytes, which is always enough for the decoded
// bytes and the NUL behind them. data() has room for at least kInlineSize
// bytes either way.
class CDecodeBuffer {
 public:
  static constexpr size_t kInlineSize = 2148;

  // Throws std::bad_alloc when the heap block cannot be had. Inline, so
  // that the common short value costs a compare and nothing more.
  explicit CDecodeBuffer(size_t size)
      : m_data(size > kInlineSize ? Allocate(size) : m_inline), m_size(size) {}
  ~CDecodeBuffer() {
    if (m_data != m_inline) Free(m_data);
  }
  CDecodeBuffer(const CDecodeBuffer&) = delete;
  CDecodeBuffer& operator=(const CDecodeBuffer&) = delete;

  uint8_t* data() { return m_data; }
  size_t size() const { return m_size; }

 private:
  static uint8_t* Allocate(size_t size);
  static void Free(uint8_t* block);

  uint8_t* m_data;
  size_t m_size;
  uint8_t
      m_inline[kInlineSize];  // left uninitialised: only written bytes are read
};

// The unwrapped value of a wrapped text, or an empty string. A zero byte in
// the decoded data ends it there, before the wrappers are checked.
std::string DecodeWrappedValue(std::string_view text);

// The same without a string of its own: decodes into buffer and returns a
// view into it, valid while buffer lives. REQUIRES: buffer.size() is at
// least text.size().
std::string_view DecodeWrappedValue(std::string_view text,
                                    CDecodeBuffer& buffer);

// The room a text takes in DecodeWrappedValues: a decode may store 16
// bytes at once.
inline size_t WrappedValueRoom(size_t textSize) {
  return textSize < 16 ? 16 : textSize;
}

// A text or value of a batch: plain data, so that arrays of them on the
// stack are not filled before use.
struct WrappedPiece {
  const char* data;
  size_t size;
  std::string_view view() const { return {data, size}; }
};

// DecodeWrappedValue of count texts in one call (the processor's level
// looked at once): values[i] views out, where text i takes the
// WrappedValueRoom of its size after those before it; valid while out is.
// REQUIRES: out has room for the sum of those.
void DecodeWrappedValues(const WrappedPiece* texts, size_t count,
                         WrappedPiece* values, uint8_t* out);

// Decodes input_length characters (groups of four valid characters; every
// other byte, "=" included, is skipped and ends nothing). Returns 0,
// touching nothing, when a pointer is null; else writes *out_length bytes
// (at most 3/4 of input_length) and returns 1. REQUIRES: output has room
// for the result.
int Base64Decode(const char* input, size_t input_length, uint8_t* output,
                 size_t* out_length);

// Two hexadecimal digits per byte (any other character is 0) of text up to
// its first NUL, an odd last digit ignored, at most max_bytes bytes written.
// Returns the bytes written.
size_t HexToBytes(std::string_view text, uint8_t* output, size_t max_bytes);

// Every ASCII digit of text up to its first NUL, in order, modulo 2^64;
// other bytes skipped.
uint64_t ParseDecimalU64(std::string_view text);

}  // namespace vantry

#endif  // VANTRY_CONVERT_VALUE_DECODING_H_
