#include "transfer/link_pass.h"

#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/secure_wipe.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

using Identity = std::array<uint8_t, 24>;

// One entry per distinct category key, holding the identity of the last
// category in list order with that key: that one is what would stay in the
// store if an item were sent once per match.
class CategoryIndex {
 public:
  explicit CategoryIndex(const CategoryEntryList& list) : m_list(list) {
    size_t slots = 16;
    while (slots < 2 * list.size()) slots *= 2;
    m_slots.assign(slots, kEmpty);
    m_mask = slots - 1;
    category_info record;
    for (size_t i = 0; i < list.size(); ++i) {
      list.GetRecord(i, &record);
      const CategoryEntryList::PathId path = list.EntryPath(i);
      const uint64_t hash = list.KeyHash(path);
      size_t slot = Home(hash);
      for (; m_slots[slot] != kEmpty; slot = (slot + 1) & m_mask) {
        Key& key = m_keys[m_slots[slot]];
        if (key.hash == hash && list.SameKey(key.path, path)) break;
      }
      if (m_slots[slot] == kEmpty) {
        m_slots[slot] = static_cast<uint32_t>(m_keys.size());
        m_keys.push_back(Key{hash, path, {}});
      }
      std::memcpy(m_keys[m_slots[slot]].identity.data(), record.identity,
                  sizeof record.identity);
    }
  }

  // The identity for key, or null when no category has that key.
  const Identity* Find(std::string_view key) const {
    const uint64_t hash = CategoryEntryList::HashKey(key);
    for (size_t slot = Home(hash); m_slots[slot] != kEmpty;
         slot = (slot + 1) & m_mask) {
      const Key& k = m_keys[m_slots[slot]];
      if (k.hash == hash && m_list.KeyEquals(k.path, key)) return &k.identity;
    }
    return nullptr;
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  struct Key {
    uint64_t hash;
    CategoryEntryList::PathId path;
    Identity identity;
  };
  // The high bits of a multiplied hash: the low bits of a polynomial hash
  // depend on the low bits of the bytes alone.
  size_t Home(uint64_t hash) const {
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
  }

  const CategoryEntryList& m_list;
  std::vector<uint32_t> m_slots;
  size_t m_mask = 0;
  std::vector<Key> m_keys;
};

}  // namespace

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
