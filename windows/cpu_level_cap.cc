// Test-only: linked into the leg's third build of the library (the one in
// bin/levels, never the one shipped), it caps the vector paths at load:
// VANTRY_CPU_LEVEL=plain, sse2 or ssse3 makes every dispatch take at most
// that level's paths, so the 32-bit build's narrower paths run on a
// processor that has wider ones. Unset, the processor's own level holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.h"

namespace {

struct CapAtLoad {
  CapAtLoad() {
    const char* name = std::getenv("VANTRY_CPU_LEVEL");
    if (name == nullptr) return;
    for (int level = 0; level <= 3; ++level) {
      const auto cpuLevel = static_cast<vantry::CpuLevel>(level);
      if (std::strcmp(name, vantry::CpuLevelName(cpuLevel)) != 0) continue;
      // The leg reads this line to know the cap took hold.
      std::fprintf(
          stderr, "vector paths at %s\n",
          vantry::CpuLevelName(vantry::ForceCpuLevelForTesting(cpuLevel)));
    }
  }
};

const CapAtLoad g_capAtLoad;

}  // namespace
