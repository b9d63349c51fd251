// The store library's exported functions, forwarding to the one SQLite
// store of the process. Store errors leave as C++ exceptions, which the
// transfer's entry point catches; get_root_info reports them as -1.
#include "store/store_api.h"
#include "vantry_manage/sqlite_store.h"

namespace {
vantry::SqliteStore& TheStore() {
  static vantry::SqliteStore store;
  return store;
}
}  // namespace

extern "C" {
int32_t init(const char* location, uint32_t length) {
  return TheStore().init(location, length);
}
int32_t get_root_info(vantry::category_info* root) {
  return TheStore().get_root_info(root);
}
int32_t delete_content(uint32_t id) { return TheStore().delete_content(id); }
int32_t add_category_to_category(uint32_t parent,
                                 vantry::category_info* fresh) {
  return TheStore().add_category_to_category(parent, fresh);
}
int32_t update_category_info(vantry::category_info* record) {
  return TheStore().update_category_info(record);
}
int32_t add_item_to_category(uint32_t category, vantry::item_info* fresh) {
  return TheStore().add_item_to_category(category, fresh);
}
int32_t update_item_info(vantry::item_info* record) {
  return TheStore().update_item_info(record);
}
int32_t create_default_content(void) {
  return TheStore().create_default_content();
}
int32_t flush_to_disk(void) { return TheStore().flush_to_disk(); }
int32_t uninit(void) { return TheStore().uninit(); }
}
