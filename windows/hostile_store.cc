// The hostile store of the Windows leg: a vantry_manage.dll that traces its
// calls like the tracing store (init's location is the trace file, made
// afresh) and misbehaves in ways a store of another compiler could, each
// chosen by the environment:
//   VANTRY_STORE_FPU=0xCCCC   every call returns with that x87 control word
//   VANTRY_STORE_STD=1        every call returns with the direction flag set
//   VANTRY_CALLBACK_AT=K[,K]  call K (1-based, counting every call of the
//                             process) first calls vantryTransfer itself,
//                             on VANTRY_CALLBACK_OLD with the location
//                             inner.trace, and appends to callback.log
//                             {"at":K,"op":"OP","result":R,"store_calls":N},
//                             N the store calls made during that inner call
//   VANTRY_OVERFLOW_AT=K      call K recurses until the stack overflows
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "store/store_api.h"
#include "vantry_manage/tracing_store.h"

namespace {

using TransferFn = int32_t(__stdcall*)(const char*, uint32_t, uint32_t,
                                       const char*);

std::FILE* g_traceFile = nullptr;
std::unique_ptr<vantry::TracingStore> g_store;
unsigned long g_calls = 0;

unsigned long EnvNumber(const char* name, int base) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoul(text, nullptr, base) : 0;
}

bool ListedIn(const char* name, unsigned long call) {
  const char* text = std::getenv(name);
  while (text != nullptr && *text != '\0') {
    char* end = nullptr;
    if (std::strtoul(text, &end, 10) == call) return true;
    if (end == text) break;
    text = *end == ',' ? end + 1 : end;
  }
  return false;
}

// Deep enough for any stack; the depth check only keeps the compiler from
// calling the recursion endless.
__attribute__((noinline)) int Overflow(unsigned long depth) {
  volatile char room[4096];
  room[0] = static_cast<char>(depth);
  if (depth > (1ul << 30)) return room[0];
  return Overflow(depth + 1) + room[0];
}

void CallBack(unsigned long at, const char* op) {
  const char* old = std::getenv("VANTRY_CALLBACK_OLD");
  auto transfer =
      reinterpret_cast<TransferFn>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("vantry_transfer.dll"), "vantryTransfer")));
  long result = -2;  // the library's export was not found
  const unsigned long callsBefore = g_calls;
  if (transfer != nullptr) {
    result = transfer(old != nullptr ? old : "", 0, 0, "inner.trace");
  }
  std::FILE* log = std::fopen("callback.log", "ab");
  if (log == nullptr) return;
  std::fprintf(
      log, "{\"at\":%lu,\"op\":\"%s\",\"result\":%ld,\"store_calls\":%lu}\n",
      at, op, result, g_calls - callsBefore);
  std::fclose(log);
}

void Enter(const char* op) {
  const unsigned long call = ++g_calls;
  if (EnvNumber("VANTRY_OVERFLOW_AT", 10) == call) Overflow(0);
  if (ListedIn("VANTRY_CALLBACK_AT", call)) CallBack(call, op);
}

// The last thing each call does, so that what it sets reaches the library.
__attribute__((noinline)) void Leave() {
  const auto controlWord =
      static_cast<uint16_t>(EnvNumber("VANTRY_STORE_FPU", 16));
  if (controlWord != 0) __asm__ volatile("fldcw %0" : : "m"(controlWord));
  if (EnvNumber("VANTRY_STORE_STD", 10) != 0) __asm__ volatile("std");
}

vantry::HistoryStore& Store() {
  if (!g_store) {
    g_store = std::make_unique<vantry::TracingStore>(
        [](std::string_view /*line*/) {});
  }
  return *g_store;
}

void OpenTrace(const char* location, uint32_t length) {
  if (g_traceFile != nullptr) std::fclose(g_traceFile);
  g_traceFile = std::fopen(std::string(location, length).c_str(), "wb");
  g_store.reset();
  if (g_traceFile != nullptr) {
    g_store = std::make_unique<vantry::TracingStore>(g_traceFile);
  }
}

void CloseTrace() {
  g_store.reset();
  if (g_traceFile != nullptr) std::fclose(g_traceFile);
  g_traceFile = nullptr;
}

template <typename Work>
int32_t Around(const char* op, Work work) {
  Enter(op);
  const int32_t result = work();
  Leave();
  return result;
}

}  // namespace

extern "C" {
int32_t init(const char* location, uint32_t length) {
  return Around("init", [&] {
    OpenTrace(location, length);
    return Store().init(location, length);
  });
}
int32_t get_root_info(vantry::category_info* root) {
  return Around("get_root_info", [&] { return Store().get_root_info(root); });
}
int32_t delete_content(uint32_t id) {
  return Around("delete_content", [&] { return Store().delete_content(id); });
}
int32_t add_category_to_category(uint32_t parent,
                                 vantry::category_info* fresh) {
  return Around("add_category_to_category", [&] {
    return Store().add_category_to_category(parent, fresh);
  });
}
int32_t update_category_info(vantry::category_info* record) {
  return Around("update_category_info",
                [&] { return Store().update_category_info(record); });
}
int32_t add_item_to_category(uint32_t category, vantry::item_info* fresh) {
  return Around("add_item_to_category",
                [&] { return Store().add_item_to_category(category, fresh); });
}
int32_t update_item_info(vantry::item_info* record) {
  return Around("update_item_info",
                [&] { return Store().update_item_info(record); });
}
int32_t create_default_content(void) {
  return Around("create_default_content",
                [&] { return Store().create_default_content(); });
}
int32_t flush_to_disk(void) {
  return Around("flush_to_disk", [&] { return Store().flush_to_disk(); });
}
int32_t uninit(void) {
  return Around("uninit", [&] {
    const int32_t result = Store().uninit();
    CloseTrace();
    return result;
  });
}
}
