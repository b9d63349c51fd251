// One whole transfer of an old history into a store that keeps nothing, as
// a process of its own: for the peak memory of the transfer itself, without
// a real store's caches (e.g. /usr/bin/time -v bench/transfer_only FILE).
//
//   transfer_only [--report] OLD_HISTORY
//
// --report prints, as the Windows benchmark host does, one line
//   result=R seconds=S peak_before=B peak=P
// with the time of the transfer call alone and the process's peak resident
// memory (VmHWM) just before the call and after it, in bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/null_store.h"
#include "transfer/transfer_sequence.h"

namespace {

unsigned long long PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::strtoull(line.c_str() + 6, nullptr, 10) << 10;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool report = argc == 3 && std::strcmp(argv[1], "--report") == 0;
  if (argc != 2 && !report) {
    std::fprintf(stderr, "usage: transfer_only [--report] OLD_HISTORY\n");
    return 2;
  }
  vantry::NullStore store;
  const unsigned long long before = report ? PeakResidentBytes() : 0;
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = vantry::RunTransfer(store, argv[argc - 1], "null");
  const auto end = std::chrono::steady_clock::now();
  if (report) {
    std::printf("result=%d seconds=%.6f peak_before=%llu peak=%llu\n",
                static_cast<int>(result),
                std::chrono::duration<double>(end - start).count(), before,
                PeakResidentBytes());
  }
  return result == 0 ? 0 : 1;
}
