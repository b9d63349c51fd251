// The fixed identities that the tracing store (and the tests' recording
// store) hand out, so that two runs of one history trace the same bytes:
// category n carries the words n at offset 0 and 16n+1 to 16n+6 at offsets
// 4 to 27; item m the words 16m+0 to 16m+6 at offsets 0 to 27.
#ifndef VANTRY_MANAGE_TRACE_IDENTITIES_H_
#define VANTRY_MANAGE_TRACE_IDENTITIES_H_

#include <cstdint>
#include <cstring>

#include "store/records.h"

namespace vantry {

inline void SetTraceCategoryIdentity(category_info* record, uint32_t n) {
  record->id = n;
  for (uint32_t k = 1; k <= 6; ++k) {
    const uint32_t word = 16 * n + k;
    std::memcpy(record->identity + 4 * (k - 1), &word, 4);
  }
}

inline void SetTraceItemIdentity(item_info* record, uint32_t m) {
  for (uint32_t k = 0; k <= 6; ++k) {
    const uint32_t word = 16 * m + k;
    std::memcpy(record->identity + 4 * k, &word, 4);
  }
}

}  // namespace vantry

#endif  // VANTRY_MANAGE_TRACE_IDENTITIES_H_
