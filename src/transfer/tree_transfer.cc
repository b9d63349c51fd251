#include "transfer/tree_transfer.h"

#include <cstring>
#include <string>

#include "markup/xml_document.h"
#include "transfer/collected_lists.h"
#include "transfer/folder_walk.h"
#include "transfer/link_pass.h"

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

int32_t RunTreeTransfer(HistoryStore& store, const char* oldFilePath,
                        const char* storeLocation) {
  const auto locationLength = static_cast<uint32_t>(std::strlen(storeLocation));
  int32_t result = -1;
  bool initReturned = false;
  try {
    // A second transfer in the same loaded library must not re-send the
    // first one's items with stale identities.
    ClearCollectedLists();
    CXmlDocument document;
    if (document.Load(oldFilePath) == 0) return -1;
    const CXmlNode* root = document.GetRoot();

    store.init(storeLocation, locationLength);
    initReturned = true;

    category_info rootRecord;
    std::memset(&rootRecord, 0, sizeof rootRecord);
    if (store.get_root_info(&rootRecord) != 0) {
      store.uninit();
      return -1;
    }
    store.delete_content(rootRecord.id);

    const int32_t visited =
        TransferFolder(store, std::string_view(), &rootRecord, document, *root);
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
