// What the store library's exported functions forward to. store_exports.cc
// defines the ten C functions once; each build of the library (the SQLite
// store, the tracing store of the Windows leg) defines these three.
#ifndef VANTRY_MANAGE_EXPORTED_STORE_H_
#define VANTRY_MANAGE_EXPORTED_STORE_H_

#include <cstdint>

#include "store/history_store.h"

namespace vantry {

// The one store of the process.
HistoryStore& ExportedStore();

// Called before the store's init and after its uninit, for a build that
// sets itself up per session.
void BeforeExportedInit(const char* location, uint32_t length);
void AfterExportedUninit();

}  // namespace vantry

#endif  // VANTRY_MANAGE_EXPORTED_STORE_H_
