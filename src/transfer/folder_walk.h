// Rebuilds one folder of the old history, and everything below it, in the
// store: children in document order, each folder sent after its children,
// each finished folder appended to g_categoryEntries.
#ifndef VANTRY_TRANSFER_FOLDER_WALK_H_
#define VANTRY_TRANSFER_FOLDER_WALK_H_

#include <cstdint>
#include <string_view>

#include "markup/xml_document.h"
#include "store/history_store.h"
#include "store/records.h"

namespace vantry {

// Returns the number of folders and items in node's subtree, node included.
// record is node's category_info, already known to the store.
int32_t TransferFolder(HistoryStore& store, std::string_view path,
                       category_info* record, const CXmlDocument& document,
                       const CXmlNode& node);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_FOLDER_WALK_H_
