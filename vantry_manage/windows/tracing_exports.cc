// vantry_manage.dll for the Windows leg: the ten store operations over a
// tracing store. init takes the location as the path of the trace file and
// creates it afresh; every call, init's own included, adds its line there;
// uninit closes the file. Identities start anew with each init, so one
// transfer writes the same trace as the command-line tool's trace command.
#include <cstdio>
#include <memory>
#include <string>

#include "vantry_manage/exported_store.h"
#include "vantry_manage/tracing_store.h"

namespace vantry {
namespace {

std::FILE* g_traceFile = nullptr;
std::unique_ptr<TracingStore> g_store;

void CloseTrace() {
  if (g_traceFile != nullptr) std::fclose(g_traceFile);
  g_traceFile = nullptr;
}

}  // namespace

// Before the first init (and after an init whose file could not be made)
// the lines go nowhere; the store still answers as it always does.
HistoryStore& ExportedStore() {
  if (!g_store) {
    g_store = std::make_unique<TracingStore>([](std::string_view /*line*/) {});
  }
  return *g_store;
}

void BeforeExportedInit(const char* location, uint32_t length) {
  CloseTrace();
  // Binary mode: the trace's lines end in a bare '\n', as on Linux.
  g_traceFile = std::fopen(std::string(location, length).c_str(), "wb");
  if (g_traceFile != nullptr) {
    g_store = std::make_unique<TracingStore>(g_traceFile);
  } else {
    g_store.reset();
  }
}

void AfterExportedUninit() {
  g_store.reset();
  CloseTrace();
}

}  // namespace vantry
