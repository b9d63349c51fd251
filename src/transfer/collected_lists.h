// The process-wide copies kept during the walk for the link pass: every
// finished folder keyed by its path (post-order) and every item that names
// a folder in its CAT value. The entry point empties both before a transfer.
#ifndef VANTRY_TRANSFER_COLLECTED_LISTS_H_
#define VANTRY_TRANSFER_COLLECTED_LISTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packed_record_list.h"
#include "store/records.h"

namespace vantry {

// Folder paths share their prefixes: a path is kept as its parent's path
// plus the folder's own name, so a tree of depth d costs O(d) bytes of keys
// rather than O(d^2). A path's key is its parent's key, a backslash and its
// name, or just its name when the parent's key is empty.
class CategoryEntryList {
 public:
  using PathId = uint32_t;
  static constexpr PathId kNoPath = 0xFFFFFFFFu;

  // A new path below parent (kNoPath: below the empty path).
  PathId AddPath(PathId parent, std::string_view name);
  // Appends a CategoryEntry: the key of path and a copy of record.
  void Append(PathId path, const category_info& record);

  size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  void Clear();

  PathId EntryPath(size_t i) const { return m_entries[i]; }
  void GetRecord(size_t i, category_info* record) const {
    m_records.Get(i, record, sizeof *record);
  }
  std::string Key(PathId path) const;
  uint64_t KeyHash(PathId path) const { return m_paths[path].hash; }
  bool KeyEquals(PathId path, std::string_view key) const;
  // Whether two paths have equal keys. Compares from the ends back to where
  // the two paths meet in a common folder, so two siblings of one name cost
  // their names, not their whole keys.
  bool SameKey(PathId a, PathId b) const;

  // The hash that KeyHash gives for a path whose key is key.
  static uint64_t HashKey(std::string_view key);

  // f(std::string_view key, const category_info& record), head to tail.
  template <typename F>
  void ForEach(F&& f) const {
    category_info record;
    for (size_t i = 0; i < m_entries.size(); ++i) {
      GetRecord(i, &record);
      const std::string key = Key(m_entries[i]);
      f(std::string_view(key), static_cast<const category_info&>(record));
    }
  }

 private:
  struct PathNode {
    PathId parent;
    uint32_t name_length;
    size_t name_offset;
    uint64_t key_length;
    uint64_t hash;
  };
  std::string_view Name(const PathNode& node) const {
    return std::string_view(m_names.data() + node.name_offset,
                            node.name_length);
  }

  std::vector<PathNode> m_paths;
  std::string m_names;
  std::vector<PathId> m_entries;
  PackedBytesList m_records;
};

using ItemEntryList = PackedRecordList<item_info>;

extern CategoryEntryList g_categoryEntries;
extern ItemEntryList g_itemEntries;

void ClearCollectedLists();

}  // namespace vantry

#endif  // VANTRY_TRANSFER_COLLECTED_LISTS_H_
