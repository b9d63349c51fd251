#include "platform/page_advice.h"

#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vantry {
namespace {

#if defined(__linux__)
// Gives advice for the whole extents of `align` bytes inside [block,
// block + bytes), if there are any. A hint only: a refusal changes nothing
// that we rely on.
void AdviseInterior(void* block, size_t bytes, uintptr_t align, int advice) {
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + align - 1) & ~(align - 1);
  const uintptr_t last = (begin + bytes) & ~(align - 1);
  if (block == nullptr || last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

}  // namespace

void AdviseLargeBlock(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole huge-page extents inside the block can be huge pages.
  AdviseInterior(block, bytes, kHugePageSize, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void ReleasePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  AdviseInterior(block, bytes, 4096, MADV_DONTNEED);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace vantry
