#include "platform/process_heap.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>
#include <cstdlib>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vantry {

#ifdef _WIN32

HeapHandle ProcessHeap() { return GetProcessHeap(); }

void* HeapBlockAllocate(HeapHandle heap, size_t bytes) {
  return HeapAlloc(static_cast<HANDLE>(heap), 0, bytes);
}

void* HeapBlockReallocate(HeapHandle heap, void* block, size_t bytes) {
  return HeapReAlloc(static_cast<HANDLE>(heap), 0, block, bytes);
}

void HeapBlockFree(HeapHandle heap, void* block) {
  if (block != nullptr) HeapFree(static_cast<HANDLE>(heap), 0, block);
}

#else

HeapHandle ProcessHeap() { return nullptr; }

void* HeapBlockAllocate(HeapHandle, size_t bytes) { return std::malloc(bytes); }

void* HeapBlockReallocate(HeapHandle, void* block, size_t bytes) {
  return std::realloc(block, bytes);
}

void HeapBlockFree(HeapHandle, void* block) { std::free(block); }

#endif

void AdviseLargeBlock(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole 2 MiB extents inside the block can be huge pages.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (block == nullptr || last <= first) return;
  // A hint only: a refusal changes nothing that we rely on.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void ReleasePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  constexpr uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (block == nullptr || last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace vantry
