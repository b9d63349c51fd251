// MarkupArena: the block store from which a document takes its nodes,
// attribute arrays and the few texts that are not slices of the source.
// Everything is given back at once by Clear or destruction; nothing in it
// is destroyed one by one.
#ifndef VANTRY_MARKUP_MARKUP_ARENA_H_
#define VANTRY_MARKUP_MARKUP_ARENA_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantry {

class MarkupArena {
 public:
  MarkupArena() = default;
  ~MarkupArena();
  MarkupArena(const MarkupArena&) = delete;
  MarkupArena& operator=(const MarkupArena&) = delete;

  // Room for bytes, aligned for any object up to pointer size. Throws
  // std::bad_alloc when the memory cannot be had.
  void* Allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (bytes <= static_cast<size_t>(m_end - m_next)) {
      char* p = m_next;
      m_next += bytes;
      return p;
    }
    return AllocateSlow(bytes);
  }

  // A copy of text that lives as long as the arena; empty text is not
  // copied.
  std::string_view Keep(std::string_view text);

  // Gives every block back.
  void Clear();

 private:
  static constexpr size_t kAlign = alignof(void*) < 8 ? 8 : alignof(void*);
  void* AllocateSlow(size_t bytes);

  std::vector<void*> m_blocks;
  size_t m_nextBlockSize = 64 * 1024;
  char* m_next = nullptr;
  char* m_end = nullptr;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_MARKUP_ARENA_H_
