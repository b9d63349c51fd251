// A vantry_manage.dll that keeps nothing, for the benchmark host: the ten
// operations over the tests' null store (identities handed out as a
// real store would, every record forgotten), so the timed call is the
// transfer's own work and its memory.
#include "store/store_api.h"
#include "tests/support/null_store.h"

namespace {

vantry::NullStore g_store;

}  // namespace

extern "C" {
int32_t init(const char* location, uint32_t length) {
  g_store = vantry::NullStore();
  return g_store.init(location, length);
}
int32_t get_root_info(vantry::category_info* root) {
  return g_store.get_root_info(root);
}
int32_t delete_content(uint32_t category_id) {
  return g_store.delete_content(category_id);
}
int32_t add_category_to_category(uint32_t parent_id,
                                 vantry::category_info* fresh) {
  return g_store.add_category_to_category(parent_id, fresh);
}
int32_t update_category_info(vantry::category_info* record) {
  return g_store.update_category_info(record);
}
int32_t add_item_to_category(uint32_t category_id, vantry::item_info* fresh) {
  return g_store.add_item_to_category(category_id, fresh);
}
int32_t update_item_info(vantry::item_info* record) {
  return g_store.update_item_info(record);
}
int32_t create_default_content(void) {
  return g_store.create_default_content();
}
int32_t flush_to_disk(void) { return g_store.flush_to_disk(); }
int32_t uninit(void) { return g_store.uninit(); }
}
