// The whole transfer as it runs over the old file's tree: Load, then the
// folder walk over the tree. RunTransfer gives the same store calls without
// the tree; this one is what it is checked against.
#ifndef VANTRY_TRANSFER_TREE_TRANSFER_H_
#define VANTRY_TRANSFER_TREE_TRANSFER_H_

#include <cstdint>

#include "store/history_store.h"

namespace vantry {

// As RunTransfer (0 or -1, never throws), with the file loaded whole and
// parsed into a CXmlDocument before the store is opened.
int32_t RunTreeTransfer(HistoryStore& store, const char* oldFilePath,
                        const char* storeLocation);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_TREE_TRANSFER_H_
