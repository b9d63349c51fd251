#include "export/vantry_transfer.h"

#include "store/history_store.h"
#include "store/store_api.h"
#include "transfer/transfer_sequence.h"

namespace vantry {
namespace {

// Binds the seam to the functions imported from the store library.
class ImportedStore final : public HistoryStore {
 public:
  int32_t init(const char* location, uint32_t length) override {
    return ::init(location, length);
  }
  int32_t get_root_info(category_info* root) override {
    return ::get_root_info(root);
  }
  int32_t delete_content(uint32_t id) override { return ::delete_content(id); }
  int32_t add_category_to_category(uint32_t parent,
                                   category_info* fresh) override {
    return ::add_category_to_category(parent, fresh);
  }
  int32_t update_category_info(category_info* record) override {
    return ::update_category_info(record);
  }
  int32_t add_item_to_category(uint32_t category, item_info* fresh) override {
    return ::add_item_to_category(category, fresh);
  }
  int32_t update_item_info(item_info* record) override {
    return ::update_item_info(record);
  }
  int32_t create_default_content() override {
    return ::create_default_content();
  }
  int32_t flush_to_disk() override { return ::flush_to_disk(); }
  int32_t uninit() override { return ::uninit(); }
};

}  // namespace
}  // namespace vantry

extern "C" int32_t VANTRY_STDCALL vantryTransfer(const char* oldFilePath,
                                                 uint32_t /*reserved1*/,
                                                 uint32_t /*reserved2*/,
                                                 const char* storeLocation) {
  vantry::ImportedStore store;
  return vantry::RunTransfer(store, oldFilePath, storeLocation);
}
