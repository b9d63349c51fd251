// Rebuilds one folder of the old history, and everything below it, in the
// store: children in document order, each folder sent after its children,
// each finished folder appended to g_categoryEntries (post-order).
#ifndef VANTRY_TRANSFER_FOLDER_WALK_H_
#define VANTRY_TRANSFER_FOLDER_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markup/xml_document.h"
#include "store/history_store.h"
#include "store/records.h"

namespace vantry {

// Folders nested deeper than this below the folder a walk starts at end the
// walk with std::length_error (the transfer then returns -1). The walk keeps
// its open folders on the heap, not the stack, so the bound only caps memory.
constexpr size_t kMaxFolderDepth = 100000;

// Returns the number of folders and items in node's subtree, node included.
// record is node's category_info, already known to the store; path is the
// parent's path (empty for the root).
int32_t TransferFolder(HistoryStore& store, std::string_view path,
                       category_info* record, const CXmlDocument& document,
                       const CXmlNode& node);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_FOLDER_WALK_H_
