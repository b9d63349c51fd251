// A store that hands each of the ten operations to another store: the base
// of the tests' stores that hook a few calls (throw at the nth, step outside
// the fault injection for one, run a test's hook inside the call) and leave
// the rest to the store they wrap.
#ifndef VANTRY_TESTS_SUPPORT_FORWARDING_STORE_H_
#define VANTRY_TESTS_SUPPORT_FORWARDING_STORE_H_

#include <cstdint>

#include "store/history_store.h"

namespace vantry {

class ForwardingStore : public HistoryStore {
 public:
  // target is not owned; it must outlive every call made here.
  explicit ForwardingStore(HistoryStore& target) : m_target(&target) {}

  HistoryStore& target() const { return *m_target; }

  int32_t init(const char* location, uint32_t length) override {
    Before("init");
    return m_target->init(location, length);
  }
  int32_t get_root_info(category_info* root) override {
    Before("get_root_info");
    return m_target->get_root_info(root);
  }
  int32_t delete_content(uint32_t category_id) override {
    Before("delete_content");
    return m_target->delete_content(category_id);
  }
  int32_t add_category_to_category(uint32_t parent_id,
                                   category_info* fresh) override {
    Before("add_category_to_category");
    return m_target->add_category_to_category(parent_id, fresh);
  }
  int32_t update_category_info(category_info* record) override {
    Before("update_category_info");
    return m_target->update_category_info(record);
  }
  int32_t add_item_to_category(uint32_t category_id,
                               item_info* fresh) override {
    Before("add_item_to_category");
    return m_target->add_item_to_category(category_id, fresh);
  }
  int32_t update_item_info(item_info* record) override {
    Before("update_item_info");
    return m_target->update_item_info(record);
  }
  int32_t create_default_content() override {
    Before("create_default_content");
    return m_target->create_default_content();
  }
  int32_t flush_to_disk() override {
    Before("flush_to_disk");
    return m_target->flush_to_disk();
  }
  int32_t uninit() override {
    Before("uninit");
    return m_target->uninit();
  }

 protected:
  // Runs ahead of every forwarded call with the operation's name as
  // HistoryStore spells it (a literal, NUL-terminated); it may throw, as a
  // store error would, and then the wrapped store sees nothing of the call.
  // Does nothing unless a test store overrides it; an overridden operation runs
  // it only if it says so.
  virtual void Before(const char* /*op*/) {}

  // Later calls go to target (for a test store whose wrapped store is made
  // afresh each session); the same lifetime rule holds.
  void Retarget(HistoryStore& target) { m_target = &target; }

 private:
  HistoryStore* m_target;
};

}  // namespace vantry

#endif  // VANTRY_TESTS_SUPPORT_FORWARDING_STORE_H_
