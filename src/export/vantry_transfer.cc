#include "export/vantry_transfer.h"

#include "export/caller_state.h"
#include "platform/critical_section.h"
#include "store/history_store.h"
#include "store/store_api.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"

#if defined(_WIN32)
#include "export/store_guard.h"
#else
#include <dlfcn.h>
#endif

namespace vantry {
namespace {

// The store library's ten operations, as this library reaches them.
struct StoreFunctions {
#define VANTRY_STORE_FUNCTION(name) decltype(&::name) name;
  VANTRY_STORE_OPERATIONS(VANTRY_STORE_FUNCTION)
#undef VANTRY_STORE_FUNCTION
};

// Binds the seam to the store library's functions. On Windows each call
// runs inside the guard frame, so that a C++ exception of the store's own
// runtime comes out as an exception of ours.
class ImportedStore final : public HistoryStore {
 public:
  explicit ImportedStore(const StoreFunctions& functions)
      : m_functions(functions) {}

  int32_t init(const char* location, uint32_t length) override {
    return Call([&] { return m_functions.init(location, length); });
  }
  int32_t get_root_info(category_info* root) override {
    return Call([&] { return m_functions.get_root_info(root); });
  }
  int32_t delete_content(uint32_t id) override {
    return Call([&] { return m_functions.delete_content(id); });
  }
  int32_t add_category_to_category(uint32_t parent,
                                   category_info* fresh) override {
    return Call(
        [&] { return m_functions.add_category_to_category(parent, fresh); });
  }
  int32_t update_category_info(category_info* record) override {
    return Call([&] { return m_functions.update_category_info(record); });
  }
  int32_t add_item_to_category(uint32_t category, item_info* fresh) override {
    return Call(
        [&] { return m_functions.add_item_to_category(category, fresh); });
  }
  int32_t update_item_info(item_info* record) override {
    return Call([&] { return m_functions.update_item_info(record); });
  }
  int32_t create_default_content() override {
    return Call([&] { return m_functions.create_default_content(); });
  }
  int32_t flush_to_disk() override {
    return Call([&] { return m_functions.flush_to_disk(); });
  }
  int32_t uninit() override {
    return Call([&] { return m_functions.uninit(); });
  }

 private:
  template <typename Fn>
  static int32_t Call(Fn call) {
#if defined(_WIN32)
    return CallStoreGuarded(call);
#else
    return call();
#endif
  }

  const StoreFunctions& m_functions;
};

#if defined(_WIN32)

// The import table names vantry_manage.dll for each of them, so the loader
// binds them to that DLL and nothing else.
StoreFunctions ImportedFunctions() {
  StoreFunctions functions;
#define VANTRY_IMPORTED_FUNCTION(name) functions.name = &::name;
  VANTRY_STORE_OPERATIONS(VANTRY_IMPORTED_FUNCTION)
#undef VANTRY_IMPORTED_FUNCTION
  return functions;
}

#else

// The operations carry generic names (init, uninit, ...), and a symbol
// reference goes through the global scope, where a host's own function of
// the same name would take the call. So they are looked up in the store
// library itself: it is already loaded (this library needs it), and dlsym
// on its own handle finds its definitions first.
class StoreLibrary {
 public:
  StoreLibrary()
      : m_handle(::dlopen("libvantry_manage.so", RTLD_NOW | RTLD_NOLOAD)) {}
  ~StoreLibrary() {
    if (m_handle != nullptr) ::dlclose(m_handle);
  }
  StoreLibrary(const StoreLibrary&) = delete;
  StoreLibrary& operator=(const StoreLibrary&) = delete;

  // True when every operation was found.
  bool Bind(StoreFunctions* out) const {
    if (m_handle == nullptr) return false;
    bool found = true;
#define VANTRY_FOUND_FUNCTION(name) found = found && Find(#name, &out->name);
    VANTRY_STORE_OPERATIONS(VANTRY_FOUND_FUNCTION)
#undef VANTRY_FOUND_FUNCTION
    return found;
  }

 private:
  template <typename Fn>
  bool Find(const char* name, Fn* out) const {
    void* symbol = ::dlsym(m_handle, name);
    *out = reinterpret_cast<Fn>(symbol);
    return symbol != nullptr;
  }

  void* m_handle;
};

#endif

// One transfer at a time in the process: every transfer fills the same
// process-wide lists, and two at once would mix their items (or break the
// lists). A second thread waits here for the first to finish. The lock is
// one a thread may take again, so a store that calls back into the library
// from inside one of its operations gets here too and is turned away by the
// flag: only the thread that holds the lock can see it set.
CCriticalSection g_transferLock;
bool g_transferRunning = false;

// Marks the transfer running for its lifetime. At its end the lists are
// emptied, on every path, so that their memory goes back now rather than
// at the next call or at unload.
class RunningFlag {
 public:
  RunningFlag() { g_transferRunning = true; }
  ~RunningFlag() {
    ClearCollectedLists();
    g_transferRunning = false;
  }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
};

}  // namespace
}  // namespace vantry

extern "C" int32_t VANTRY_STDCALL vantryTransfer(const char* oldFilePath,
                                                 uint32_t /*reserved1*/,
                                                 uint32_t /*reserved2*/,
                                                 const char* storeLocation) {
  const vantry::CallerState callerState;
  // Neither is ever null in a well-behaved call; without a path there is no
  // file to read and without a location no store to open.
  if (oldFilePath == nullptr || storeLocation == nullptr) return -1;
  vantry::CSingleLock lock(vantry::g_transferLock);
  if (vantry::g_transferRunning) return -1;
  const vantry::RunningFlag running;
#if defined(_WIN32)
  const vantry::StoreFunctions functions = vantry::ImportedFunctions();
  vantry::ImportedStore store(functions);
#else
  vantry::StoreLibrary library;
  vantry::StoreFunctions functions{};
  // Without the store's own functions the store cannot be opened.
  if (!library.Bind(&functions)) return -1;
  vantry::ImportedStore store(functions);
#endif
  return vantry::RunTransfer(store, oldFilePath, storeLocation);
}
