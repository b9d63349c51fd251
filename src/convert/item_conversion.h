// Turns one Item element into the store's item_info, sends it, and keeps a
// copy for the link pass when the item names a folder in CAT.
#ifndef VANTRY_CONVERT_ITEM_CONVERSION_H_
#define VANTRY_CONVERT_ITEM_CONVERSION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "markup/xml_document.h"
#include "markup/xml_fragment.h"
#include "platform/packed_record_list.h"
#include "store/history_store.h"
#include "store/records.h"

namespace vantry {

// DecodeWrappedValue of the text of node's first child tagged name
// (case-insensitive), or an empty string when there is none.
std::string GetChildValue(const CXmlDocument& document, const CXmlNode& node,
                          std::string_view name);

// Fills record (already given its identity by add_item_to_category) from
// itemNode's children, calls store.update_item_info once, and appends
// (CAT value, record as it stood after that call) to itemEntries when the
// CAT value is not empty. Returns 1. Exceptions of the store or of memory
// pass through.
int32_t TransferItem(HistoryStore& store, item_info* record,
                     const CXmlDocument& document, const CXmlNode& itemNode,
                     PackedRecordList<item_info>& itemEntries);

// The same for an item read as a fragment: its children are the
// fragment's children, and a child's children its grandchildren.
int32_t TransferItem(HistoryStore& store, item_info* record,
                     const CXmlDocument& document, const CXmlFragment& item,
                     PackedRecordList<item_info>& itemEntries);

}  // namespace vantry

#endif  // VANTRY_CONVERT_ITEM_CONVERSION_H_
