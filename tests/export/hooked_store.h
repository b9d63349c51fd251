// The test hooks of hooked_store_library.cc, the store library that the
// export's lock and reentry tests run against.
#ifndef VANTRY_TESTS_EXPORT_HOOKED_STORE_H_
#define VANTRY_TESTS_EXPORT_HOOKED_STORE_H_

extern "C" {
// Runs at the start of every store call: call is the 1-based number of the
// call in the process, op the operation's name.
typedef void (*HookedStoreHook)(unsigned long call, const char* op);

__attribute__((visibility("default"))) void HookedStoreSetHook(
    HookedStoreHook hook);
// Every store call the process has made.
__attribute__((visibility("default"))) unsigned long HookedStoreCalls();
}

#endif  // VANTRY_TESTS_EXPORT_HOOKED_STORE_H_
