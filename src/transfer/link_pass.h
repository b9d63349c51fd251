// After the walk: gives every collected item the identity of the folder
// whose path equals its CAT value, and sends it again.
#ifndef VANTRY_TRANSFER_LINK_PASS_H_
#define VANTRY_TRANSFER_LINK_PASS_H_

#include "store/history_store.h"

namespace vantry {

// One update_item_info per (item, folder) pair with equal keys, in list
// order; the lists are left unchanged.
void LinkItemsToCategories(HistoryStore& store);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_LINK_PASS_H_
