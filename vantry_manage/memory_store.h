// A history store that keeps its content in memory for as long as the
// process lives: categories in a tree under the root (id 1) and items in
// categories, each keeping the last record written for it.
#ifndef VANTRY_MANAGE_MEMORY_STORE_H_
#define VANTRY_MANAGE_MEMORY_STORE_H_

#include <cstdint>
#include <map>

#include "store/history_store.h"
#include "store/records.h"

namespace vantry {

class MemoryStore final : public HistoryStore {
 public:
  MemoryStore();

  int32_t init(const char* location, uint32_t length) override;
  int32_t get_root_info(category_info* root) override;
  int32_t delete_content(uint32_t category_id) override;
  int32_t add_category_to_category(uint32_t parent_id,
                                   category_info* fresh) override;
  int32_t update_category_info(category_info* record) override;
  int32_t add_item_to_category(uint32_t category_id, item_info* fresh) override;
  int32_t update_item_info(item_info* record) override;
  int32_t create_default_content() override;
  int32_t flush_to_disk() override;
  int32_t uninit() override;

  struct Category {
    uint32_t parent;
    category_info record;
  };
  struct Item {
    uint32_t category;
    item_info record;
  };
  const std::map<uint32_t, Category>& categories() const { return m_categories; }
  const std::map<uint32_t, Item>& items() const { return m_items; }

 private:
  uint32_t AddCategory(uint32_t parent, const char* display,
                       const char* internal, int32_t flag);

  std::map<uint32_t, Category> m_categories;
  std::map<uint32_t, Item> m_items;
  uint32_t m_nextCategory = 2;
  uint32_t m_nextItem = 1;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_MEMORY_STORE_H_
