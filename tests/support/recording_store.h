// A store for tests: logs every call in order with its arguments and a copy
// of each record it receives, gives identities deterministically, and can be
// told to fail get_root_info or to throw on the Nth call.
//
// Identities: the root is category 1; new categories get 2, 3, ... and new
// items 1, 2, ...; a category n carries the words n at offset 0 and 16n+1 to
// 16n+6 at offsets 4 to 27, an item m the words 16m+0 to 16m+6 at 0 to 27.
#ifndef VANTRY_TESTS_SUPPORT_RECORDING_STORE_H_
#define VANTRY_TESTS_SUPPORT_RECORDING_STORE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/history_store.h"

namespace vantry {

struct StoreCall {
  std::string op;
  uint32_t arg = 0;             // id argument, or the location length for init
  uint32_t result_id = 0;       // new id given by an add_* call
  std::string location;         // init only
  std::vector<uint8_t> record;  // copy of the record as received

  const category_info& category() const {
    return *reinterpret_cast<const category_info*>(record.data());
  }
  const item_info& item() const {
    return *reinterpret_cast<const item_info*>(record.data());
  }
};

struct StoreFault : std::runtime_error {
  StoreFault() : std::runtime_error("injected store fault") {}
};

class RecordingStore : public HistoryStore {
 public:
  RecordingStore();

  // get_root_info returns code instead of 0.
  void FailGetRootInfo(int32_t code) { m_rootResult = code; }
  // The nth call (1-based, counting every operation) throws StoreFault
  // before it does anything; 0 means never.
  void ThrowOnCall(size_t n) { m_throwOn = n; }
  // Every call from the nth on (counting the ones that threw) throws
  // StoreFault, except uninit: a store that refuses all work after its
  // first error but can still be closed. 0 means never.
  void ThrowFromCall(size_t n) { m_throwFrom = n; }

  // The root record get_root_info hands out (identity already set).
  category_info& root() { return m_root; }

  const std::vector<StoreCall>& calls() const { return m_calls; }
  // One line per call: "init(3)", "get_root_info", "delete_content(1)",
  // "add_category_to_category(1)=2", "add_item_to_category(2)=1",
  // "update_category_info(2)", "update_item_info(1)",
  // "create_default_content", "flush_to_disk", "uninit".
  std::vector<std::string> Ops() const;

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

  static void SetCategoryIdentity(category_info* record, uint32_t n);
  static void SetItemIdentity(item_info* record, uint32_t m);

 private:
  StoreCall& Log(const char* op);

  std::vector<StoreCall> m_calls;
  category_info m_root;
  int32_t m_rootResult = 0;
  size_t m_throwOn = 0;
  size_t m_throwFrom = 0;
  size_t m_attempts = 0;
  uint32_t m_nextCategory = 2;
  uint32_t m_nextItem = 1;
};

}  // namespace vantry

#endif  // VANTRY_TESTS_SUPPORT_RECORDING_STORE_H_
