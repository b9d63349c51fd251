// The whole transfer against a given store: load the old file, empty the
// store's root, rebuild folders and items, link, flush. The exported
// vantryTransfer binds this to the store library.
#ifndef VANTRY_TRANSFER_TRANSFER_SEQUENCE_H_
#define VANTRY_TRANSFER_TRANSFER_SEQUENCE_H_

#include <cstdint>

#include "store/history_store.h"

namespace vantry {

// 0 when the store was opened and the sequence ran to its end, else -1.
// Never throws: every exception ends in the store's default content, uninit
// and -1. Both texts are NUL-terminated and never null.
int32_t RunTransfer(HistoryStore& store, const char* oldFilePath,
                    const char* storeLocation);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_TRANSFER_SEQUENCE_H_
