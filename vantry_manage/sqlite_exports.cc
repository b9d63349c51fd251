// The Linux store library: the exported functions reach one SQLite store;
// get_root_info reports its errors as -1.
#include "platform/visibility.h"
#include "vantry_manage/exported_store.h"
#include "vantry_manage/session_report.h"
#include "vantry_manage/sqlite_store.h"

namespace vantry {
namespace {

SqliteStore& TheStore() {
  static SqliteStore store;
  return store;
}

}  // namespace

HistoryStore& ExportedStore() { return TheStore(); }

StoreErrorKind ExportedStoreErrorKind() { return TheStore().last_error_kind(); }

void BeforeExportedInit(const char*, uint32_t) {}
void AfterExportedUninit() {}

}  // namespace vantry

// Why the store's last session failed, as plain UTF-8 text for a host to
// show ("the store history.db is busy: another process is reading or writing
// it"); empty when it did not. The text stays through the calls a transfer
// makes after the failure (its error path, uninit) and is valid until the next
// store call; init starts it afresh.
extern "C" VANTRY_DLL_EXPORT const char* vantry_manage_last_error(void) {
  return vantry::TheStore().last_error().c_str();
}
