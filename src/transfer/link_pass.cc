#include "transfer/link_pass.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/secure_wipe.h"
#include "transfer/category_index.h"
#include "transfer/collected_lists.h"

namespace vantry {

void LinkItemsToCategories(HistoryStore& store) {
  if (g_itemEntries.empty() || g_categoryEntries.empty()) return;
  const CategoryIndex index(g_categoryEntries);
  auto copy = MakeWiped<item_info>();
  // Items of one folder tend to come one after another: a key equal to
  // the one before needs no look-up.
  std::string_view lastKey;
  const Identity* lastIdentity = nullptr;
  for (size_t i = 0; i < g_itemEntries.size(); ++i) {
    const std::string_view key = g_itemEntries.Key(i);
    if (i == 0 || key != lastKey) {
      lastKey = key;
      lastIdentity = index.Find(key);
    }
    // An item is unpacked into its frame copy only when its key matches: a
    // whole record is 12 KB, its key a few bytes.
    const Identity* identity = lastIdentity;
    if (identity == nullptr) continue;
    g_itemEntries.Get(i, copy.get());
    std::memcpy(copy->category_ref, identity->data(), identity->size());
    store.update_item_info(copy.get());
  }
}

}  // namespace vantry
