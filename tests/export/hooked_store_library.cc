// A store library for the export's tests, built as libvantry_manage.so in a
// folder of its own: the test program that links it is the host, and the
// transfer finds it by that name. Each init's location names a trace file,
// made afresh, where the calls are written as the tracing store writes
// them; uninit closes it. A hook set by the test runs at the start of every
// call, inside the store operation (it may call the transfer again, block
// or throw).
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "store/store_api.h"
#include "tests/export/hooked_store.h"
#include "vantry_manage/tracing_store.h"

namespace {

std::FILE* g_traceFile = nullptr;
std::unique_ptr<vantry::TracingStore> g_store;
std::atomic<unsigned long> g_calls{0};
HookedStoreHook g_hook = nullptr;

vantry::HistoryStore& Store() {
  if (!g_store) {
    g_store = std::make_unique<vantry::TracingStore>(
        [](std::string_view /*line*/) {});
  }
  return *g_store;
}

void Enter(const char* op) {
  const unsigned long call = ++g_calls;
  if (g_hook != nullptr) g_hook(call, op);
}

}  // namespace

extern "C" {
void HookedStoreSetHook(HookedStoreHook hook) { g_hook = hook; }
unsigned long HookedStoreCalls() { return g_calls.load(); }

int32_t init(const char* location, uint32_t length) {
  Enter("init");
  if (g_traceFile != nullptr) std::fclose(g_traceFile);
  g_traceFile = std::fopen(std::string(location, length).c_str(), "wb");
  g_store.reset();
  if (g_traceFile != nullptr) {
    g_store = std::make_unique<vantry::TracingStore>(g_traceFile);
  }
  return Store().init(location, length);
}
int32_t get_root_info(vantry::category_info* root) {
  Enter("get_root_info");
  return Store().get_root_info(root);
}
int32_t delete_content(uint32_t id) {
  Enter("delete_content");
  return Store().delete_content(id);
}
int32_t add_category_to_category(uint32_t parent,
                                 vantry::category_info* fresh) {
  Enter("add_category_to_category");
  return Store().add_category_to_category(parent, fresh);
}
int32_t update_category_info(vantry::category_info* record) {
  Enter("update_category_info");
  return Store().update_category_info(record);
}
int32_t add_item_to_category(uint32_t category, vantry::item_info* fresh) {
  Enter("add_item_to_category");
  return Store().add_item_to_category(category, fresh);
}
int32_t update_item_info(vantry::item_info* record) {
  Enter("update_item_info");
  return Store().update_item_info(record);
}
int32_t create_default_content(void) {
  Enter("create_default_content");
  return Store().create_default_content();
}
int32_t flush_to_disk(void) {
  Enter("flush_to_disk");
  return Store().flush_to_disk();
}
int32_t uninit(void) {
  Enter("uninit");
  const int32_t result = Store().uninit();
  g_store.reset();
  if (g_traceFile != nullptr) std::fclose(g_traceFile);
  g_traceFile = nullptr;
  return result;
}
}
