#include "transfer/tree_transfer.h"

#include <string_view>

#include "markup/xml_document.h"
#include "transfer/folder_walk.h"
#include "transfer/transfer_steps.h"

namespace vantry {
namespace {

// Loaded whole and parsed before the store is opened; the walk goes over
// the tree.
struct TreeSource {
  bool Open(const char* path) { return document.Load(path) != 0; }
  int32_t Walk(HistoryStore& store, category_info* root) {
    return TransferFolder(store, std::string_view(), root, document,
                          *document.GetRoot());
  }

  CXmlDocument document;
};

}  // namespace

int32_t RunTreeTransfer(HistoryStore& store, const char* oldFilePath,
                        const char* storeLocation) {
  return RunTransferSteps<TreeSource>(store, oldFilePath, storeLocation);
}

}  // namespace vantry
