/*
 * Maps folder keys to identities: the constructor fills an open-addressed table whose slots hold
 * positions in m_keys, and Find probes it the same way.
 */
#include "transfer/category_index.h"

#include <cstring>

namespace vantry {

CategoryIndex::CategoryIndex(const CategoryEntryList& list) : m_list(list) {
  // Doubling keeps a power of two, which m_mask needs: 9 folders want 18 slots and get 32.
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
    // Runs for a repeated key too, so a later entry overwrites the earlier identity.
    std::memcpy(m_keys[m_slots[slot]].identity.data(), record.identity,
                sizeof record.identity);
  }
}

const Identity* CategoryIndex::Find(std::string_view key) const {
  const uint64_t hash = CategoryEntryList::HashKey(key);
  for (size_t slot = Home(hash); m_slots[slot] != kEmpty;
       slot = (slot + 1) & m_mask) {
    const Key& k = m_keys[m_slots[slot]];
    // The pointer leads into m_keys, which does not change after construction.
    if (k.hash == hash && m_list.KeyEquals(k.path, key)) return &k.identity;
  }
  return nullptr;
}

}  // namespace vantry
