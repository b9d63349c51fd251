// Export and calling-convention macros shared by the transfer library and the
// stand-in store library, on Linux (ELF visibility) and 32-bit Windows.
#ifndef VANTRY_PLATFORM_VISIBILITY_H_
#define VANTRY_PLATFORM_VISIBILITY_H_

#if defined(_WIN32)
#define VANTRY_DLL_EXPORT __declspec(dllexport)
#define VANTRY_DLL_IMPORT __declspec(dllimport)
#define VANTRY_STDCALL __stdcall
#else
#define VANTRY_DLL_EXPORT __attribute__((visibility("default")))
#define VANTRY_DLL_IMPORT
#define VANTRY_STDCALL
#endif

#endif  // VANTRY_PLATFORM_VISIBILITY_H_
