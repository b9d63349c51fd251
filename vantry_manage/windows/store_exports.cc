// vantry_manage.dll for the Windows leg: the ten store operations over a
// tracing store. init takes the location as the path of the trace file and
// creates it afresh; every call, init's own included, adds its line there;
// uninit closes the file. Identities start anew with each init, so one
// transfer writes the same trace as the command-line tool's trace command.
#include <cstdio>
#include <memory>
#include <string>

#include "store/store_api.h"
#include "vantry_manage/tracing_store.h"

namespace {

std::FILE* g_traceFile = nullptr;
std::unique_ptr<vantry::TracingStore> g_store;

void CloseTrace() {
  if (g_traceFile != nullptr) std::fclose(g_traceFile);
  g_traceFile = nullptr;
}

// Before the first init (and after an init whose file could not be made)
// the lines go nowhere; the store still answers as it always does.
vantry::TracingStore& TheStore() {
  if (!g_store) {
    g_store = std::make_unique<vantry::TracingStore>(
        [](std::string_view /*line*/) {});
  }
  return *g_store;
}

}  // namespace

extern "C" {
int32_t init(const char* location, uint32_t length) {
  CloseTrace();
  // Binary mode: the trace's lines end in a bare '\n', as on Linux.
  g_traceFile = std::fopen(std::string(location, length).c_str(), "wb");
  if (g_traceFile != nullptr) {
    g_store = std::make_unique<vantry::TracingStore>(g_traceFile);
  } else {
    g_store.reset();
  }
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
int32_t uninit(void) {
  const int32_t result = TheStore().uninit();
  g_store.reset();
  CloseTrace();
  return result;
}
}
