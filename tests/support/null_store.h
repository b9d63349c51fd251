// A history store that keeps nothing: it hands out identities the way a
// real store would (so the link pass has something to copy), counts the
// calls and forgets every record. For inputs far larger than the recording
// store should copy, and for benchmarks that measure only our own work
// (nothing in a call allocates, so it adds nothing to a transfer's memory).
// Header only: the benchmarks' 32-bit build compiles it from the sources.
#ifndef VANTRY_TESTS_SUPPORT_NULL_STORE_H_
#define VANTRY_TESTS_SUPPORT_NULL_STORE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/history_store.h"

namespace vantry {

// Identities: the root is category 1, new categories get 2, 3, ... and new
// items 1, 2, ...; the number is also the first word of the identity bytes.
class NullStore : public HistoryStore {
 public:
  int32_t init(const char*, uint32_t) override { return Session("init"); }
  int32_t get_root_info(category_info* root) override {
    SetCategoryIdentity(root, 1);
    m_nextCategory = 2;
    return Session("get_root_info");
  }
  int32_t delete_content(uint32_t) override {
    return Session("delete_content");
  }
  int32_t add_category_to_category(uint32_t, category_info* fresh) override {
    SetCategoryIdentity(fresh, m_nextCategory++);
    ++m_categoryAdds;
    return 0;
  }
  int32_t update_category_info(category_info*) override {
    ++m_categoryUpdates;
    return 0;
  }
  int32_t add_item_to_category(uint32_t, item_info* fresh) override {
    const uint32_t n = m_nextItem++;
    std::memcpy(fresh->identity, &n, sizeof n);
    ++m_itemAdds;
    return 0;
  }
  int32_t update_item_info(item_info*) override {
    ++m_itemUpdates;
    return 0;
  }
  int32_t create_default_content() override {
    return Session("create_default_content");
  }
  int32_t flush_to_disk() override { return Session("flush_to_disk"); }
  int32_t uninit() override { return Session("uninit"); }

  uint64_t CategoryAdds() const { return m_categoryAdds; }
  uint64_t CategoryUpdates() const { return m_categoryUpdates; }
  uint64_t ItemAdds() const { return m_itemAdds; }
  uint64_t ItemUpdates() const { return m_itemUpdates; }

  // The calls other than the four a folder or an item makes, in order, by
  // name: the session's shape ("init", "get_root_info", ..., "uninit"). The
  // first kSessionKept of them; a transfer makes far fewer.
  std::vector<std::string> SessionOps() const {
    return std::vector<std::string>(m_session, m_session + m_sessionCalls);
  }

  static constexpr size_t kSessionKept = 16;

 private:
  static void SetCategoryIdentity(category_info* record, uint32_t n) {
    record->id = n;
    std::memcpy(record->identity, &n, sizeof n);
  }

  int32_t Session(const char* op) {
    if (m_sessionCalls < kSessionKept) m_session[m_sessionCalls++] = op;
    return 0;
  }

  uint32_t m_nextCategory = 2;
  uint32_t m_nextItem = 1;
  uint64_t m_categoryAdds = 0;
  uint64_t m_categoryUpdates = 0;
  uint64_t m_itemAdds = 0;
  uint64_t m_itemUpdates = 0;
  const char* m_session[kSessionKept] = {};
  size_t m_sessionCalls = 0;
};

}  // namespace vantry

#endif  // VANTRY_TESTS_SUPPORT_NULL_STORE_H_
