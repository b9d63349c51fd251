#include "transfer/transfer_sequence.h"

#include <cstring>
#include <string>

#include "platform/exclusive_file.h"
#include "transfer/collected_lists.h"
#include "transfer/link_pass.h"
#include "transfer/streaming_walk.h"

namespace vantry {
namespace {

template <typename Call>
void CallIgnoringExceptions(Call call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

int32_t RunTransfer(HistoryStore& store, const char* oldFilePath,
                    const char* storeLocation) {
  const auto locationLength = static_cast<uint32_t>(std::strlen(storeLocation));
  int32_t result = -1;
  bool initReturned = false;
  try {
    // A second transfer in the same loaded library must not re-send the
    // first one's items with stale identities.
    ClearCollectedLists();
    // Read through once and held until the transfer ends; the walk reads
    // it again as it goes.
    CHeldFile file;
    if (file.Open(oldFilePath) == FileReadStatus::kFailed) return -1;

    store.init(storeLocation, locationLength);
    initReturned = true;

    category_info rootRecord;
    std::memset(&rootRecord, 0, sizeof rootRecord);
    if (store.get_root_info(&rootRecord) != 0) {
      store.uninit();
      return -1;
    }
    store.delete_content(rootRecord.id);

    const int32_t visited = StreamFolders(store, &rootRecord, file);
    if (visited <= 1) {
      store.create_default_content();
      store.flush_to_disk();
      store.uninit();
      return 0;
    }
    LinkItemsToCategories(store);
    store.flush_to_disk();
    result = 0;
    store.uninit();
    return result;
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
