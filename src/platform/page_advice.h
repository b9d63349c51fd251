// Hints to the system about the pages of large blocks (the old file's text,
// the markup tree, the packed lists): which to back with huge pages, which
// to take back. Hints only: where the system has none, they do nothing,
// and nothing relies on them being taken.
#ifndef VANTRY_PLATFORM_PAGE_ADVICE_H_
#define VANTRY_PLATFORM_PAGE_ADVICE_H_

#include <cstddef>

namespace vantry {

// The size of a huge page, where the system has them: the unit in which
// blocks are aligned and pages given back so that whole ones are.
constexpr size_t kHugePageSize = size_t{2} << 20;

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

#endif  // VANTRY_PLATFORM_PAGE_ADVICE_H_
