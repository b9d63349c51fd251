/*
 * Forwards each call to the Win32 heap functions or to malloc, realloc and free, chosen at compile
 * time; only the Windows branch uses the handle.
 */
#include "platform/process_heap.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace vantry {

#ifdef _WIN32

HeapHandle ProcessHeap() { return GetProcessHeap(); }

void* HeapBlockAllocate(HeapHandle heap, size_t bytes) {
  // Flags of 0 keep the heap's locking and leave the bytes unzeroed.
  return HeapAlloc(static_cast<HANDLE>(heap), 0, bytes);
}

void* HeapBlockReallocate(HeapHandle heap, void* block, size_t bytes) {
  // HeapReAlloc needs an existing block, whereas std::realloc below also accepts null.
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

}  // namespace vantry
