// The process-wide copies kept during the walk for the link pass: every
// finished folder keyed by its path (post-order) and every item that names
// a folder in its CAT value. The entry point empties both before a transfer.
#ifndef VANTRY_TRANSFER_COLLECTED_LISTS_H_
#define VANTRY_TRANSFER_COLLECTED_LISTS_H_

#include "platform/packed_record_list.h"
#include "store/records.h"

namespace vantry {

// A CategoryEntry is (key, category_info); an ItemEntry is (key, item_info).
using CategoryEntryList = PackedRecordList<category_info>;
using ItemEntryList = PackedRecordList<item_info>;

extern CategoryEntryList g_categoryEntries;
extern ItemEntryList g_itemEntries;

void ClearCollectedLists();

}  // namespace vantry

#endif  // VANTRY_TRANSFER_COLLECTED_LISTS_H_
