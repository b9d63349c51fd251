#include "markup/markup_arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/process_heap.h"

namespace vantry {
namespace {
constexpr size_t kMaxBlockSize = 32 * 1024 * 1024;
}  // namespace

MarkupArena::~MarkupArena() { Clear(); }

void* MarkupArena::AllocateSlow(size_t bytes) {
  // Blocks double up to a cap, so a small tree wastes little and a large
  // one needs few blocks; a request larger than a quarter block gets a
  // block of its own and leaves the current one in use.
  m_blocks.reserve(m_blocks.size() + 1);
  if (bytes > m_nextBlockSize / 4) {
    void* own = std::malloc(bytes);
    if (own == nullptr) throw std::bad_alloc();
    m_blocks.push_back(own);
    return own;
  }
  char* block = static_cast<char*>(std::malloc(m_nextBlockSize));
  if (block == nullptr) throw std::bad_alloc();
  AdviseLargeBlock(block, m_nextBlockSize);
  m_blocks.push_back(block);
  m_next = block + bytes;
  m_end = block + m_nextBlockSize;
  if (m_nextBlockSize < kMaxBlockSize) m_nextBlockSize *= 2;
  return block;
}

std::string_view MarkupArena::Keep(std::string_view text) {
  if (text.empty()) return {};
  char* copy = static_cast<char*>(Allocate(text.size()));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

void MarkupArena::Clear() {
  for (void* block : m_blocks) std::free(block);
  m_blocks.clear();
  m_nextBlockSize = 64 * 1024;
  m_next = nullptr;
  m_end = nullptr;
}

}  // namespace vantry
