// The link pass's look-up of a folder path: one entry per distinct key of
// the collected folders, in an open-addressed table of at least twice as
// many slots as folders, so a probe for a key that no folder has always
// meets an empty slot.
#ifndef VANTRY_TRANSFER_CATEGORY_INDEX_H_
#define VANTRY_TRANSFER_CATEGORY_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transfer/collected_lists.h"

namespace vantry {

using Identity = std::array<uint8_t, 24>;

// Each distinct key holds the identity of the last category in list order
// with that key: that one is what would stay in the store if an item were
// sent once per match. Views list, which must outlive the index unchanged.
class CategoryIndex {
 public:
  explicit CategoryIndex(const CategoryEntryList& list);

  // The identity for key, or null when no category has that key.
  const Identity* Find(std::string_view key) const;

  // The table's slots: a power of two, at least 16 and at least twice the
  // list's entries.
  size_t SlotCount() const { return m_slots.size(); }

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

}  // namespace vantry

#endif  // VANTRY_TRANSFER_CATEGORY_INDEX_H_
