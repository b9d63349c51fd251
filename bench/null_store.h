// A history store that keeps nothing: it hands out identities the way a
// real store would (so the link pass has something to copy) and forgets
// every record, so a benchmark of the transfer measures only our own work.
#ifndef VANTRY_BENCH_NULL_STORE_H_
#define VANTRY_BENCH_NULL_STORE_H_

#include <cstdint>
#include <cstring>

#include "store/history_store.h"

namespace vantry {

class NullStore : public HistoryStore {
 public:
  int32_t init(const char*, uint32_t) override { return 0; }
  int32_t get_root_info(category_info* root) override {
    SetCategoryIdentity(root, 1);
    m_nextCategory = 2;
    return 0;
  }
  int32_t delete_content(uint32_t) override { return 0; }
  int32_t add_category_to_category(uint32_t, category_info* fresh) override {
    SetCategoryIdentity(fresh, m_nextCategory++);
    return 0;
  }
  int32_t update_category_info(category_info*) override { return 0; }
  int32_t add_item_to_category(uint32_t, item_info* fresh) override {
    const uint32_t n = m_nextItem++;
    std::memcpy(fresh->identity, &n, sizeof n);
    return 0;
  }
  int32_t update_item_info(item_info*) override {
    ++m_itemUpdates;
    return 0;
  }
  int32_t create_default_content() override { return 0; }
  int32_t flush_to_disk() override { return 0; }
  int32_t uninit() override { return 0; }

  uint64_t ItemUpdates() const { return m_itemUpdates; }

 private:
  static void SetCategoryIdentity(category_info* record, uint32_t n) {
    record->id = n;
    std::memcpy(record->identity, &n, sizeof n);
  }

  uint32_t m_nextCategory = 2;
  uint32_t m_nextItem = 1;
  uint64_t m_itemUpdates = 0;
};

}  // namespace vantry

#endif  // VANTRY_BENCH_NULL_STORE_H_
