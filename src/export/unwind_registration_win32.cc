// 32-bit Windows only: makes sure the library's own unwinder, linked in
// with the C++ runtime, knows the library's unwind tables, whatever else the
// process has loaded.
//
// The runtime's start-up code registers a DLL's unwind tables before any
// constructor runs, but with the shared GCC runtime (libgcc_s_dw2-1.dll)
// when that DLL is already in the process: then our own unwinder, the one
// every throw of ours goes through, finds no frame of ours, and the first
// exception (a store's, stopped by the guard, or an allocation failure) ends
// in std::terminate. Here, right after that registration, the library asks
// its own unwinder for one of its frames and, when it has none, registers
// the same tables with it too. The other registration stays as it was: the
// start-up code takes it back when the library is unloaded.
#if !defined(_WIN32) || !defined(__i386__)
#error "the unwind registration is written for 32-bit Windows"
#endif

#include <windows.h>

#include <cstdint>

// The statically linked unwinder's registry (libgcc's unwind-dw2-fde).
extern "C" {
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
const void* _Unwind_Find_FDE(void* pc, void* bases);
}

extern "C" IMAGE_DOS_HEADER __ImageBase;

// An empty piece of this object's unwind tables: it lands inside the image's
// .eh_frame section, which the lookup below finds by it.
__asm__(
    "  .section .eh_frame,\"dr\"\n"
    "vantry_eh_frame_marker:\n"
    "  .text\n");
extern "C" const char kEhFrameMarker[] __asm__("vantry_eh_frame_marker");

namespace {

// Room for the unwinder's struct object (seven words in this runtime).
alignas(void*) unsigned char g_object[16 * sizeof(void*)];
const void* g_registered = nullptr;

// The start of the image section that holds address, or null.
const void* SectionStart(const void* address) {
  const auto* base = reinterpret_cast<const unsigned char*>(&__ImageBase);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  const auto* target = static_cast<const unsigned char*>(address);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const unsigned char* start = base + section->VirtualAddress;
    if (target >= start && target <= start + section->Misc.VirtualSize) {
      return start;
    }
  }
  return nullptr;
}

bool OwnUnwinderKnowsUs() {
  void* bases[3] = {};
  void* pc = reinterpret_cast<unsigned char*>(&OwnUnwinderKnowsUs) + 1;
  return _Unwind_Find_FDE(pc, bases) != nullptr;
}

// After the start-up code's registration (priority 0), before every other
// constructor of the library.
__attribute__((constructor(101))) void RegisterWithOwnUnwinder() {
  if (OwnUnwinderKnowsUs()) return;
  const void* begin = SectionStart(kEhFrameMarker);
  if (begin == nullptr) return;
  __register_frame_info(begin, g_object);
  g_registered = begin;
}

__attribute__((destructor(101))) void DeregisterFromOwnUnwinder() {
  if (g_registered != nullptr) __deregister_frame_info(g_registered);
  g_registered = nullptr;
}

}  // namespace
