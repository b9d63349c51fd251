#include "transfer/link_pass.h"

#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "transfer/collected_lists.h"

namespace vantry {
namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;

// Category entries by key hash, each chain in list order, so every item
// meets its matching folders in the order a full scan of the list would.
class CategoryIndex {
 public:
  explicit CategoryIndex(const CategoryEntryList& list)
      : m_list(list), m_next(list.size(), kEnd), m_identity(list.size()) {
    m_heads.reserve(list.size());
    category_info record;
    for (uint32_t i = 0; i < list.size(); ++i) {
      list.GetRecord(i, &record);
      std::memcpy(m_identity[i].data(), record.identity,
                  sizeof record.identity);
      const uint64_t h = list.KeyHash(list.EntryPath(i));
      auto [it, fresh] = m_heads.try_emplace(h, Chain{i, i});
      if (!fresh) {
        m_next[it->second.last] = i;
        it->second.last = i;
      }
    }
  }

  // f(identity bytes) for each entry whose key equals key, in list order.
  template <typename F>
  void ForEachMatch(std::string_view key, F&& f) const {
    const auto it = m_heads.find(CategoryEntryList::HashKey(key));
    if (it == m_heads.end()) return;
    for (uint32_t i = it->second.first; i != kEnd; i = m_next[i]) {
      if (m_list.KeyEquals(m_list.EntryPath(i), key)) f(m_identity[i]);
    }
  }

 private:
  struct Chain {
    uint32_t first;
    uint32_t last;
  };
  const CategoryEntryList& m_list;
  std::unordered_map<uint64_t, Chain> m_heads;
  std::vector<uint32_t> m_next;
  std::vector<std::array<uint8_t, 24>> m_identity;
};

}  // namespace

void LinkItemsToCategories(HistoryStore& store) {
  if (g_itemEntries.empty() || g_categoryEntries.empty()) return;
  const CategoryIndex index(g_categoryEntries);
  auto copy = std::make_unique<item_info>();
  for (size_t i = 0; i < g_itemEntries.size(); ++i) {
    // An item is unpacked into its frame copy only when its key matches: a
    // whole record is 12 KB, its key a few bytes.
    bool unpacked = false;
    index.ForEachMatch(
        g_itemEntries.Key(i), [&](const std::array<uint8_t, 24>& identity) {
          if (!unpacked) {
            g_itemEntries.Get(i, copy.get());
            unpacked = true;
          }
          std::memcpy(copy->category_ref, identity.data(), identity.size());
          store.update_item_info(copy.get());
        });
  }
}

}  // namespace vantry
