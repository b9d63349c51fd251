// The heap behind CTextBuffer, the growable buffer of the tests' reference
// parser: the operating system's process heap on Windows, the C heap
// elsewhere. A refused request yields null and leaves any existing block as
// it was. Also two page hints for the large blocks of the old file's text,
// the markup tree and the packed lists.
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

// A hint for a large, freshly allocated block that is about to be filled
// whole (a file's text, a page of tree nodes): where the system offers
// huge pages, its aligned interior is backed by them, which spares the
// faults of first touching it page by page. Does nothing elsewhere or for
// small blocks.
void AdviseLargeBlock(void* block, size_t bytes);

// A hint that the whole pages inside [block, block + bytes) will not be
// read again before they are written: where the system allows, they go
// back to it now and read as zero afterwards. Does nothing elsewhere.
void ReleasePages(void* block, size_t bytes);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_PROCESS_HEAP_H_
