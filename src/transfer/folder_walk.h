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

// Folders may nest as deep as memory allows: the walk keeps its open
// folders on the heap, not the stack, each of them in a few dozen bytes.
// Returns the number of folders and items in node's subtree, node included.
// record is node's category_info, already known to the store; path is the
// parent's path (empty for the root).
int32_t TransferFolder(HistoryStore& store, std::string_view path,
                       category_info* record, const CXmlDocument& document,
                       const CXmlNode& node);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_FOLDER_WALK_H_
