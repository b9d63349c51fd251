// After the walk: gives every collected item the identity of the folder
// whose path equals its CAT value, and sends it again.
#ifndef VANTRY_TRANSFER_LINK_PASS_H_
#define VANTRY_TRANSFER_LINK_PASS_H_

#include "store/history_store.h"

namespace vantry {

// One update_item_info per item whose key equals one or more folder keys,
// in list order, carrying the identity of the last such folder in list
// order; the lists are left unchanged. Linear in items plus folders.
void LinkItemsToCategories(HistoryStore& store);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_LINK_PASS_H_
