// The library's only export. The host calls it once to carry its old
// download history into the current history store (the store library
// vantry_manage, which this library imports).
#ifndef VANTRY_EXPORT_VANTRY_TRANSFER_H_
#define VANTRY_EXPORT_VANTRY_TRANSFER_H_

#include <stdint.h>

#include "platform/visibility.h"

#if defined(VANTRY_TRANSFER_BUILD)
#define VANTRY_TRANSFER_API VANTRY_DLL_EXPORT
#else
#define VANTRY_TRANSFER_API VANTRY_DLL_IMPORT
#endif

extern "C" {
// oldFilePath: NUL-terminated GBK path of the old history file.
// reserved1, reserved2: never read.
// storeLocation: NUL-terminated text handed unchanged to the store's init.
// Returns 0 when the store was opened and the transfer ran to its end, else
// -1. Never throws. On 32-bit Windows: __stdcall, exported undecorated.
VANTRY_TRANSFER_API int32_t VANTRY_STDCALL
vantryTransfer(const char* oldFilePath, uint32_t reserved1, uint32_t reserved2,
               const char* storeLocation);

typedef int32_t(VANTRY_STDCALL* vantryTransferFn)(const char*, uint32_t,
                                                  uint32_t, const char*);
}

#endif  // VANTRY_EXPORT_VANTRY_TRANSFER_H_
