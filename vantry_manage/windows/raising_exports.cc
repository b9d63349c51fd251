// The raising store of the Windows leg: a vantry_manage.dll that logs its
// calls like the tracing store and, at a chosen call, fails the way a store
// built by another compiler does, with that compiler's C++ exception as a
// structured exception:
//   RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3,
//                  {0x19930520, object, throw info})
//
// Set by the environment:
//   VANTRY_RAISE_AT    the call that fails, 1-based, counting every call the
//                      process makes into this DLL
//   VANTRY_RAISE_MODE  once   only that call raises (the default)
//                      from   every call from that one on raises, except
//                             uninit: a store that refuses all work after
//                             its first error
//                      fault  that call writes through a null pointer (an
//                             access violation, which is not ours to stop)
//
// The log is the file named by the first init's location, made afresh then
// and written to for the rest of the process, one line per call that
// returned, as the tracing store writes them. A raising call logs nothing
// itself; it raises inside a structured-exception frame of its own, whose
// handler adds {"unwound":"OP"} when the exception's unwind passes it (the
// store's own frames are being unwound, as its destructors would be).
//
// It defines the ten exports itself rather than over store_exports.cc:
// those wrap each operation in a C++ frame of the session report (a catch
// that reports and rethrows), which would sit between the raise and the
// library's guard and change what the leg tests (a foreign exception
// meeting our frames first).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "store/store_api.h"
#include "vantry_manage/tracing_store.h"

namespace {

constexpr DWORD kForeignCppException = 0xE06D7363;
constexpr ULONG_PTR kForeignCppMagic = 0x19930520;

enum class Mode { kOnce, kFrom, kFault };

struct Log {
  ~Log() {
    if (file != nullptr) std::fclose(file);
  }
  std::FILE* file = nullptr;
  std::unique_ptr<vantry::TracingStore> store;
};

Log g_log;
unsigned long g_calls = 0;
const char* g_raisingOp = "";

unsigned long RaiseAt() {
  const char* at = std::getenv("VANTRY_RAISE_AT");
  return at != nullptr ? std::strtoul(at, nullptr, 10) : 0;
}

Mode RaiseMode() {
  const char* mode = std::getenv("VANTRY_RAISE_MODE");
  if (mode != nullptr && std::strcmp(mode, "from") == 0) return Mode::kFrom;
  if (mode != nullptr && std::strcmp(mode, "fault") == 0) return Mode::kFault;
  return Mode::kOnce;
}

void WriteLine(const std::string& line) {
  if (g_log.file == nullptr) return;
  std::fputs(line.c_str(), g_log.file);
  std::fputc('\n', g_log.file);
  std::fflush(g_log.file);
}

struct Registration {
  Registration* next;
  void* handler;
};

extern "C" EXCEPTION_DISPOSITION __cdecl RecordUnwind(EXCEPTION_RECORD* record,
                                                      void* /*frame*/,
                                                      CONTEXT* /*context*/,
                                                      void* /*dispatcher*/) {
  if ((record->ExceptionFlags & EXCEPTION_UNWINDING) != 0) {
    WriteLine(std::string("{\"unwound\":\"") + g_raisingOp + "\"}");
  }
  return ExceptionContinueSearch;
}

// Raises like the other compiler's throw, from inside a frame of the
// store's own on the fs:[0] chain.
[[noreturn]] __attribute__((noinline)) void RaiseForeign(const char* op) {
  static int object = 0;
  static const uint32_t throwInfo[4] = {};
  g_raisingOp = op;
  Registration frame;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(frame.next));
  frame.handler = reinterpret_cast<void*>(&RecordUnwind);
  __asm__ volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
  const ULONG_PTR parameters[3] = {kForeignCppMagic,
                                   reinterpret_cast<ULONG_PTR>(&object),
                                   reinterpret_cast<ULONG_PTR>(throwInfo)};
  RaiseException(kForeignCppException, EXCEPTION_NONCONTINUABLE, 3, parameters);
  std::abort();  // a non-continuable exception never comes back
}

// Counts the call and fails it when it is the chosen one.
void Enter(const char* op) {
  ++g_calls;
  const unsigned long at = RaiseAt();
  if (at == 0 || g_calls < at) return;
  const Mode mode = RaiseMode();
  if (mode == Mode::kFrom && std::strcmp(op, "uninit") == 0) return;
  if (mode != Mode::kFrom && g_calls != at) return;
  if (mode == Mode::kFault) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  RaiseForeign(op);
}

vantry::HistoryStore& Store() {
  if (!g_log.store) {
    g_log.store = std::make_unique<vantry::TracingStore>(
        [](std::string_view /*line*/) {});
  }
  return *g_log.store;
}

}  // namespace

extern "C" {
int32_t init(const char* location, uint32_t length) {
  if (g_log.file == nullptr) {
    g_log.file = std::fopen(std::string(location, length).c_str(), "wb");
    if (g_log.file != nullptr) {
      g_log.store = std::make_unique<vantry::TracingStore>(g_log.file);
    }
  }
  Enter("init");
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
  return Store().uninit();
}
}
