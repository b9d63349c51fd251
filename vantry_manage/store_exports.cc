// The store library's exported functions. Store errors leave as C++
// exceptions, which the transfer's entry point catches.
#include "store/store_api.h"
#include "vantry_manage/exported_store.h"

using vantry::ExportedStore;

extern "C" {
int32_t init(const char* location, uint32_t length) {
  vantry::BeforeExportedInit(location, length);
  return ExportedStore().init(location, length);
}
int32_t get_root_info(vantry::category_info* root) {
  return ExportedStore().get_root_info(root);
}
int32_t delete_content(uint32_t id) {
  return ExportedStore().delete_content(id);
}
int32_t add_category_to_category(uint32_t parent,
                                 vantry::category_info* fresh) {
  return ExportedStore().add_category_to_category(parent, fresh);
}
int32_t update_category_info(vantry::category_info* record) {
  return ExportedStore().update_category_info(record);
}
int32_t add_item_to_category(uint32_t category, vantry::item_info* fresh) {
  return ExportedStore().add_item_to_category(category, fresh);
}
int32_t update_item_info(vantry::item_info* record) {
  return ExportedStore().update_item_info(record);
}
int32_t create_default_content(void) {
  return ExportedStore().create_default_content();
}
int32_t flush_to_disk(void) { return ExportedStore().flush_to_disk(); }
int32_t uninit(void) {
  const int32_t result = ExportedStore().uninit();
  vantry::AfterExportedUninit();
  return result;
}
}
