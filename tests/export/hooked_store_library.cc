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
#include <string_view>
#include <utility>

#include "store/store_api.h"
#include "tests/export/hooked_store.h"
#include "tests/support/forwarding_store.h"
#include "vantry_manage/tracing_store.h"

namespace {

std::atomic<unsigned long> g_calls{0};
HookedStoreHook g_hook = nullptr;

// Runs the hook, then the tracing store of the session: a fresh one for
// each init, writing to its trace file, and one that writes nowhere before
// the first init, after uninit and when the file cannot be made.
class HookedStore final : public vantry::ForwardingStore {
 public:
  HookedStore() : HookedStore(Silent()) {}

  int32_t init(const char* location, uint32_t length) override {
    Before("init");
    CloseTrace();
    m_traceFile = std::fopen(std::string(location, length).c_str(), "wb");
    Use(m_traceFile != nullptr
            ? std::make_unique<vantry::TracingStore>(m_traceFile)
            : Silent());
    return target().init(location, length);
  }
  int32_t uninit() override {
    const int32_t result = ForwardingStore::uninit();
    Use(Silent());
    CloseTrace();
    return result;
  }

 private:
  explicit HookedStore(std::unique_ptr<vantry::TracingStore> store)
      : ForwardingStore(*store), m_store(std::move(store)) {}

  static std::unique_ptr<vantry::TracingStore> Silent() {
    return std::make_unique<vantry::TracingStore>(
        [](std::string_view /*line*/) {});
  }

  void Before(const char* op) override {
    const unsigned long call = ++g_calls;
    if (g_hook != nullptr) g_hook(call, op);
  }

  void Use(std::unique_ptr<vantry::TracingStore> store) {
    Retarget(*store);
    m_store = std::move(store);
  }

  void CloseTrace() {
    if (m_traceFile != nullptr) std::fclose(m_traceFile);
    m_traceFile = nullptr;
  }

  std::FILE* m_traceFile = nullptr;
  std::unique_ptr<vantry::TracingStore> m_store;
};

HookedStore& Store() {
  static HookedStore store;
  return store;
}

}  // namespace

extern "C" {
void HookedStoreSetHook(HookedStoreHook hook) { g_hook = hook; }
unsigned long HookedStoreCalls() { return g_calls.load(); }

int32_t init(const char* location, uint32_t length) {
  return Store().init(location, length);
}
int32_t get_root_info(vantry::category_info* root) {
  return Store().get_root_info(root);
}
int32_t delete_content(uint32_t id) { return Store().delete_content(id); }
int32_t add_category_to_category(uint32_t parent,
                                 vantry::category_info* fresh) {
  return Store().add_category_to_category(parent, fresh);
}
int32_t update_category_info(vantry::category_info* record) {
  return Store().update_category_info(record);
}
int32_t add_item_to_category(uint32_t category, vantry::item_info* fresh) {
  return Store().add_item_to_category(category, fresh);
}
int32_t update_item_info(vantry::item_info* record) {
  return Store().update_item_info(record);
}
int32_t create_default_content(void) {
  return Store().create_default_content();
}
int32_t flush_to_disk(void) { return Store().flush_to_disk(); }
int32_t uninit(void) { return Store().uninit(); }
}
