// The benchmark's stand-in of the real host: a 32-bit program that is not
// large-address-aware (2 GB of address space), loads vantry_transfer.dll
// (with the store DLL that keeps nothing beside it), and times the one
// vantryTransfer call with QueryPerformanceCounter. It prints one line:
//
//   result=R seconds=S peak_before=B peak=P
//
// B is the process's peak working set (GetProcessMemoryInfo) after both
// DLLs are loaded and just before the call, P the peak working set after
// it, in bytes; so P - B is what the transfer itself needed above the
// host's start-up amount.
//
//   vantry_bench_host.exe OLD_HISTORY
//
// Exit status: 0 when the call returned 0, 1 when it returned -1, 2 for a
// usage error, 3 when a DLL or the export is missing.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdint>
#include <cstdio>

namespace {

using TransferFunction = int32_t(__stdcall*)(const char*, uint32_t, uint32_t,
                                             const char*);

SIZE_T PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    return 0;
  }
  return counters.PeakWorkingSetSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantry_bench_host.exe OLD_HISTORY\n");
    return 2;
  }
  HMODULE library = LoadLibraryA("vantry_transfer.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "LoadLibraryA(vantry_transfer.dll): error %lu\n",
                 GetLastError());
    return 3;
  }
  const auto transfer = reinterpret_cast<TransferFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "vantryTransfer")));
  if (transfer == nullptr) {
    std::fprintf(stderr, "GetProcAddress(vantryTransfer): error %lu\n",
                 GetLastError());
    return 3;
  }
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  const SIZE_T before = PeakWorkingSet();
  QueryPerformanceCounter(&start);
  const int32_t result = transfer(argv[1], 0, 0, "null");
  QueryPerformanceCounter(&end);
  const SIZE_T peak = PeakWorkingSet();
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) /
                         static_cast<double>(frequency.QuadPart);
  std::printf("result=%ld seconds=%.6f peak_before=%lu peak=%lu\n",
              static_cast<long>(result), seconds,
              static_cast<unsigned long>(before),
              static_cast<unsigned long>(peak));
  return result == 0 ? 0 : 1;
}
