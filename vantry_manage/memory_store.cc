/*
 * Keeps categories and items in two maps keyed by id, with nothing written outside the process.
 * The constructor puts in the root, so it is there before any other call. Adding draws an id from
 * a counter, writes it into the caller's record and stores a copy of that record. Updating finds
 * the entry by the id in the record and replaces it whole, or returns -1 when the id is unknown.
 * Deletion follows the parent ids, since a category holds no list of its children.
 */
#include "vantry_manage/memory_store.h"

#include <cstring>
#include <vector>

namespace vantry {
namespace {

constexpr uint32_t kRootId = 1;

void SetCategoryIdentity(category_info* record, uint32_t id) {
  record->id = id;
  std::memset(record->identity, 0, sizeof record->identity);
  // The id takes the first four identity bytes in the machine's byte order; the rest stay zero.
  std::memcpy(record->identity, &id, sizeof id);
}

uint32_t ItemId(const item_info& record) {
  uint32_t id;
  std::memcpy(&id, record.identity, sizeof id);
  return id;
}

}  // namespace

MemoryStore::MemoryStore() {
  Category root{0, {}};
  std::memset(&root.record, 0, sizeof root.record);
  SetCategoryIdentity(&root.record, kRootId);
  m_categories.emplace(kRootId, root);
}

int32_t MemoryStore::init(const char*, uint32_t) { return 0; }

int32_t MemoryStore::get_root_info(category_info* root) {
  *root = m_categories.at(kRootId).record;
  return 0;
}

int32_t MemoryStore::delete_content(uint32_t category_id) {
  std::vector<uint32_t> doomed{category_id};
  // An index, not an iterator, because push_back may move the vector while it is walked. Each
  // category found is searched for children in turn: with 3 under 2 and 5 under 3, deleting 2
  // gathers 2, 3, 5.
  for (size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& [id, c] : m_categories)
      if (c.parent == doomed[i] && id != kRootId) doomed.push_back(id);
  }
  for (auto it = m_items.begin(); it != m_items.end();) {
    bool hit = false;
    for (uint32_t d : doomed) hit = hit || it->second.category == d;
    it = hit ? m_items.erase(it) : std::next(it);
  }
  // Starts at 1 because the category asked for loses its content but stays itself. The root is
  // therefore never erased, which at(kRootId) relies on.
  for (size_t i = 1; i < doomed.size(); ++i) m_categories.erase(doomed[i]);
  return 0;
}

int32_t MemoryStore::add_category_to_category(uint32_t parent_id,
                                              category_info* fresh) {
  const uint32_t id = m_nextCategory++;
  SetCategoryIdentity(fresh, id);
  m_categories[id] = Category{parent_id, *fresh};
  return 0;
}

int32_t MemoryStore::update_category_info(category_info* record) {
  auto it = m_categories.find(record->id);
  if (it == m_categories.end()) return -1;
  it->second.record = *record;
  return 0;
}

int32_t MemoryStore::add_item_to_category(uint32_t category_id,
                                          item_info* fresh) {
  const uint32_t id = m_nextItem++;
  std::memset(fresh->identity, 0, sizeof fresh->identity);
  std::memcpy(fresh->identity, &id, sizeof id);
  m_items[id] = Item{category_id, *fresh};
  return 0;
}

int32_t MemoryStore::update_item_info(item_info* record) {
  auto it = m_items.find(ItemId(*record));
  if (it == m_items.end()) return -1;
  it->second.record = *record;
  return 0;
}

uint32_t MemoryStore::AddCategory(uint32_t parent, const char* display,
                                  const char* internal, int32_t flag) {
  category_info record;
  std::memset(&record, 0, sizeof record);
  // Adding comes first because it gives the id; the copy it stores has no names yet, so the filled
  // record is written again below.
  add_category_to_category(parent, &record);
  CopyCountedText(&record.display_name_length, record.display_name, display);
  CopyCountedText(&record.internal_name_length, record.internal_name, internal);
  record.system_flag = flag;
  update_category_info(&record);
  return record.id;
}

int32_t MemoryStore::create_default_content() {
  category_info& root = m_categories.at(kRootId).record;
  if (root.display_name_length == 0) {
    CopyCountedText(&root.display_name_length, root.display_name,
                    "\xC7\xE0\xBA\xCC");
    CopyCountedText(&root.internal_name_length, root.internal_name, "valmoro");
    root.system_flag = 1;
  }
  AddCategory(kRootId, "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8", "downloading", 0);
  const uint32_t done =
      AddCategory(kRootId, "\xD2\xD1\xCF\xC2\xD4\xD8", "download", 1);
  AddCategory(kRootId, "\xC0\xAC\xBB\xF8\xCF\xE4", "recycle", 0);
  AddCategory(done, "\xC8\xED\xBC\xFE", "software", 0);
  AddCategory(done, "\xD3\xCE\xCF\xB7", "game", 0);
  AddCategory(done, "\xB5\xE7\xD3\xB0", "movie", 0);
  AddCategory(done, "\xD2\xF4\xC0\xD6", "music", 0);
  return 0;
}

int32_t MemoryStore::flush_to_disk() { return 0; }
int32_t MemoryStore::uninit() { return 0; }

}  // namespace vantry
