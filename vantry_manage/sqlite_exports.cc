// The Linux store library: the exported functions reach one SQLite store;
// get_root_info reports its errors as -1.
#include "vantry_manage/exported_store.h"
#include "vantry_manage/sqlite_store.h"

namespace vantry {

HistoryStore& ExportedStore() {
  static SqliteStore store;
  return store;
}

void BeforeExportedInit(const char*, uint32_t) {}
void AfterExportedUninit() {}

}  // namespace vantry
