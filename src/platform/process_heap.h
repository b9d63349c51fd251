// The heap behind CTextBuffer, the growable buffer of the tests' reference
// parser: the operating system's process heap on Windows, the C heap
// elsewhere. A refused request yields null and leaves any existing block as
// it was.
#ifndef VANTRY_PLATFORM_PROCESS_HEAP_H_
#define VANTRY_PLATFORM_PROCESS_HEAP_H_

#include <cstddef>

namespace vantry {

// Opaque: the process heap's handle on Windows, null elsewhere.
using HeapHandle = void*;

HeapHandle ProcessHeap();

// A new block of bytes (uninitialised), or null.
void* HeapBlockAllocate(HeapHandle heap, size_t bytes);

// The block moved or grown to bytes, or null; on null the old block is
// untouched and still owned by the caller.
void* HeapBlockReallocate(HeapHandle heap, void* block, size_t bytes);

// REQUIRES: block came from this heap, or is null.
void HeapBlockFree(HeapHandle heap, void* block);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_PROCESS_HEAP_H_
