// CTextBuffer: a growable, NUL-terminated byte buffer, kept for the
// byte-at-a-time reference parser that the parse tests compare against (the
// library's parser views the file's bytes in place and needs none). Its
// first 32768 bytes lie inside the object, so short runs need no heap; a
// longer run moves it once to the process heap, where it grows by at least
// 32768 bytes at a time until Release.
#ifndef VANTRY_MARKUP_TEXT_BUFFER_H_
#define VANTRY_MARKUP_TEXT_BUFFER_H_

#include <cstdint>
#include <string_view>

#include "platform/process_heap.h"

namespace vantry {

class CTextBuffer {
 public:
  static constexpr uint32_t kInlineCapacity = 32768;

  CTextBuffer();
  ~CTextBuffer();
  CTextBuffer(const CTextBuffer&) = delete;
  CTextBuffer& operator=(const CTextBuffer&) = delete;

  // Appends count bytes of piece, or the whole NUL-terminated piece when
  // count is -1. Returns 1, or 0 when the buffer cannot grow (the heap
  // refuses, or the capacity would pass 32 bits); the content is then as
  // it was.
  int Append(const char* piece, int64_t count);

  // Empties the content; a heap block, once taken, stays in use.
  void Empty() {
    m_data[0] = '\0';
    m_length = 0;
  }

  // Gives a heap block back and returns to the inline storage, empty.
  void Release();

  // Always NUL-terminated at Length().
  const char* Data() const { return m_data; }
  uint32_t Length() const { return m_length; }
  uint32_t Capacity() const { return m_capacity; }
  std::string_view View() const { return {m_data, m_length}; }
  bool UsesInlineStorage() const { return m_data == m_inline; }

 private:
  char m_inline[kInlineCapacity];
  char* m_data;
  uint32_t m_length;
  uint32_t m_capacity;
  HeapHandle m_heap;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_TEXT_BUFFER_H_
