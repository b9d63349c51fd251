#include "transfer/collected_lists.h"

namespace vantry {

CategoryEntryList g_categoryEntries;
ItemEntryList g_itemEntries;

void ClearCollectedLists() {
  g_categoryEntries.Clear();
  g_itemEntries.Clear();
}

}  // namespace vantry
