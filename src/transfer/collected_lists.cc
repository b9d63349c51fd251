#include "transfer/collected_lists.h"

#include <algorithm>
#include <cstring>

namespace vantry {
namespace {

// Polynomial hash modulo 2^64: H(a + b) = H(a) * B^|b| + H(b), so a path's
// hash follows from its parent's without rebuilding the key.
constexpr uint64_t kBase = 0x100000001B3ull;

constexpr uint64_t Power(int n) {
  uint64_t p = 1;
  for (int i = 0; i < n; ++i) p *= kBase;
  return p;
}

// Eight bytes at a time: h * B^8 + c0 * B^7 + ... + c7, whose eight
// products do not wait on one another the way the byte-wise chain does.
uint64_t HashBytes(uint64_t h, std::string_view s) {
  static constexpr uint64_t kPowers[8] = {Power(7), Power(6), Power(5),
                                          Power(4), Power(3), Power(2),
                                          Power(1), Power(0)};
  constexpr uint64_t kBase8 = Power(8);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += uint64_t{p[k]} * kPowers[k];
    h = h * kBase8 + sum;
  }
  for (; n > 0; ++p, --n) h = h * kBase + *p;
  return h;
}

}  // namespace

CategoryEntryList g_categoryEntries;
ItemEntryList g_itemEntries;

uint64_t CategoryEntryList::HashKey(std::string_view key) {
  return HashBytes(0, key);
}

CategoryEntryList::PathId CategoryEntryList::AddPath(PathId parent,
                                                     std::string_view name) {
  PathNode node;
  node.parent = parent;
  node.name_length = static_cast<uint32_t>(name.size());
  node.name_offset = m_names.size();
  const PathNode* up = parent == kNoPath ? nullptr : &m_paths[parent];
  if (up == nullptr || up->key_length == 0) {
    node.key_length = name.size();
    node.hash = HashBytes(0, name);
  } else {
    node.key_length = up->key_length + 1 + name.size();
    node.hash = HashBytes(HashBytes(up->hash, "\\"), name);
  }
  m_names.append(name.data(), name.size());
  m_paths.push_back(node);
  return static_cast<PathId>(m_paths.size() - 1);
}

void CategoryEntryList::Append(PathId path, const category_info& record) {
  m_records.Append(std::string_view(), &record, sizeof record);
  m_entries.push_back(path);
}

std::string CategoryEntryList::Key(PathId path) const {
  if (path == kNoPath) return std::string();
  std::string key(m_paths[path].key_length, '\0');
  size_t end = key.size();
  for (PathId p = path; p != kNoPath && end > 0; p = m_paths[p].parent) {
    const std::string_view name = Name(m_paths[p]);
    end -= name.size();
    std::copy(name.begin(), name.end(), key.begin() + end);
    if (end > 0) key[--end] = '\\';
  }
  return key;
}

bool CategoryEntryList::KeyEquals(PathId path, std::string_view key) const {
  if (path == kNoPath) return key.empty();
  if (m_paths[path].key_length != key.size()) return false;
  size_t end = key.size();
  for (PathId p = path; p != kNoPath && end > 0; p = m_paths[p].parent) {
    const std::string_view name = Name(m_paths[p]);
    end -= name.size();
    if (key.compare(end, name.size(), name) != 0) return false;
    if (end > 0 && key[--end] != '\\') return false;
  }
  return true;
}

bool CategoryEntryList::SameKey(PathId a, PathId b) const {
  if (a == b) return true;
  if (a == kNoPath || b == kNoPath) {
    const PathId other = a == kNoPath ? b : a;
    return m_paths[other].key_length == 0;
  }
  if (m_paths[a].key_length != m_paths[b].key_length ||
      m_paths[a].hash != m_paths[b].hash) {
    return false;
  }
  // pos bytes of both keys are left to compare, the same number on each
  // side. Where the two cursors stand in one folder, what is left is that
  // folder's key prefix on both sides.
  size_t pos = m_paths[a].key_length;
  while (pos > 0) {
    // A cursor that has passed its folder's name and separator moves up.
    while (pos < m_paths[a].key_length - m_paths[a].name_length) {
      a = m_paths[a].parent;
    }
    while (pos < m_paths[b].key_length - m_paths[b].name_length) {
      b = m_paths[b].parent;
    }
    if (a == b) return true;
    // The bytes of each side that end at pos: the rest of its name, or the
    // separator before it.
    auto chunk = [&](PathId p, const char** begin) -> size_t {
      const PathNode& node = m_paths[p];
      const size_t nameStart = node.key_length - node.name_length;
      if (pos == nameStart) {
        *begin = "\\";
        return 1;
      }
      *begin = m_names.data() + node.name_offset;
      return pos - nameStart;
    };
    const char* pa;
    const char* pb;
    const size_t na = chunk(a, &pa);
    const size_t nb = chunk(b, &pb);
    const size_t n = std::min(na, nb);
    if (std::memcmp(pa + na - n, pb + nb - n, n) != 0) return false;
    pos -= n;
  }
  return true;
}

void CategoryEntryList::Clear() {
  m_paths.clear();
  m_paths.shrink_to_fit();
  m_names.clear();
  m_names.shrink_to_fit();
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_records.Clear();
}

void ClearCollectedLists() {
  g_categoryEntries.Clear();
  g_itemEntries.Clear();
}

}  // namespace vantry
