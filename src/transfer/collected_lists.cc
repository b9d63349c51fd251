#include "transfer/collected_lists.h"

#include <algorithm>

namespace vantry {
namespace {

// Polynomial hash modulo 2^64: H(a + b) = H(a) * B^|b| + H(b), so a path's
// hash follows from its parent's without rebuilding the key.
constexpr uint64_t kBase = 0x100000001B3ull;

uint64_t HashBytes(uint64_t h, std::string_view s) {
  for (unsigned char c : s) h = h * kBase + c;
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
