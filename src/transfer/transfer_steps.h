// The steps every transfer takes around its walk: the old file read before
// the store is opened, init, the root emptied, the walk, the link pass,
// the flush, and on any exception the handler's calls. RunTransfer and
// RunTreeTransfer differ only in their Source.
#ifndef VANTRY_TRANSFER_TRANSFER_STEPS_H_
#define VANTRY_TRANSFER_TRANSFER_STEPS_H_

#include <cstdint>
#include <cstring>

#include "store/history_store.h"
#include "transfer/collected_lists.h"
#include "transfer/link_pass.h"

namespace vantry {
namespace transfer_detail {

template <typename Call>
void CallIgnoringExceptions(Call call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace transfer_detail

// Source: default-constructible, with
//   bool Open(const char* path)   false: the file cannot be read (-1 before
//                                 any store call)
//   int32_t Walk(HistoryStore&, category_info* root)   the folders visited
// Both may throw; a Source is made inside the handler's reach.
template <typename Source>
int32_t RunTransferSteps(HistoryStore& store, const char* oldFilePath,
                         const char* storeLocation) {
  using transfer_detail::CallIgnoringExceptions;
  const auto locationLength = static_cast<uint32_t>(std::strlen(storeLocation));
  bool initReturned = false;
  try {
    // A second transfer in the same loaded library must not re-send the
    // first one's items with stale identities.
    ClearCollectedLists();
    Source source;
    if (!source.Open(oldFilePath)) return -1;

    store.init(storeLocation, locationLength);
    initReturned = true;

    category_info rootRecord;
    std::memset(&rootRecord, 0, sizeof rootRecord);
    if (store.get_root_info(&rootRecord) != 0) {
      store.uninit();
      return -1;
    }
    store.delete_content(rootRecord.id);

    const int32_t visited = source.Walk(store, &rootRecord);
    if (visited <= 1) {
      store.create_default_content();
      store.flush_to_disk();
      store.uninit();
      return 0;
    }
    LinkItemsToCategories(store);
    store.flush_to_disk();
    store.uninit();
    return 0;
  } catch (...) {
    // Each of the handler's store calls is guarded on its own: no second
    // exception may leave the exported function (the host would be torn
    // down), and a store that refuses everything after its first error must
    // still get its uninit.
    if (!initReturned) {
      CallIgnoringExceptions(
          [&] { store.init(storeLocation, locationLength); });
    }
    CallIgnoringExceptions([&] { store.create_default_content(); });
    CallIgnoringExceptions([&] { store.uninit(); });
    return -1;
  }
}

}  // namespace vantry

#endif  // VANTRY_TRANSFER_TRANSFER_STEPS_H_
