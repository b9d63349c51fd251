/*
 * Appends into storage inside the object until content and NUL outgrow it, then into one heap
 * block; m_data tells which is in use, and Release goes back to the starting state.
 */
#include "markup/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace vantry {

CTextBuffer::CTextBuffer()
    : m_data(m_inline),
      m_length(0),
      m_capacity(kInlineCapacity),
      m_heap(ProcessHeap()) {
  m_inline[0] = '\0';
}

CTextBuffer::~CTextBuffer() { Release(); }

int CTextBuffer::Append(const char* piece, int64_t count) {
  if (count == -1) count = static_cast<int64_t>(std::strlen(piece));
  if (count < 0) return 0;
  const uint64_t needed = uint64_t{m_length} + static_cast<uint64_t>(count) + 1;
  if (needed > m_capacity) {
    // Room for the whole piece is added to the capacity, not to the length: 40000 bytes appended
    // to an empty inline buffer give 32768 + 40001 = 72769.
    const uint64_t grown =
        uint64_t{m_capacity} +
        std::max<uint64_t>(static_cast<uint64_t>(count) + 1, kInlineCapacity);
    // The capacity is 32 bits wide; a wrapped one would overrun the block.
    if (grown > UINT32_MAX) return 0;
    char* block;
    if (UsesInlineStorage()) {
      block = static_cast<char*>(HeapBlockAllocate(m_heap, grown));
      if (block == nullptr) return 0;
      std::memcpy(block, m_inline, m_length);
    } else {
      block = static_cast<char*>(HeapBlockReallocate(m_heap, m_data, grown));
      if (block == nullptr) return 0;
    }
    m_data = block;
    m_capacity = static_cast<uint32_t>(grown);
  }
  if (count > 0) std::memcpy(m_data + m_length, piece, count);
  m_length += static_cast<uint32_t>(count);
  m_data[m_length] = '\0';
  return 1;
}

void CTextBuffer::Release() {
  // Tested before m_data is reset, or the block would be lost; Empty comes last because it writes
  // through m_data.
  if (!UsesInlineStorage()) HeapBlockFree(m_heap, m_data);
  m_data = m_inline;
  m_capacity = kInlineCapacity;
  Empty();
}

}  // namespace vantry
