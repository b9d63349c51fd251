// Runs a check once at every vector level the processor has, each forced
// in turn, so that one machine runs every compiled path: plain, SSE2,
// SSSE3 and AVX2 (as far as it has them).
#ifndef VANTRY_TESTS_PLATFORM_EACH_CPU_LEVEL_H_
#define VANTRY_TESTS_PLATFORM_EACH_CPU_LEVEL_H_

#include <gtest/gtest.h>

#include "platform/cpu_features.h"

namespace vantry {

// f(CpuLevel) at each level from plain up to the processor's own, which
// is in effect again afterwards.
template <typename F>
void ForEachCpuLevel(F&& f) {
  const CpuLevel top = DetectedCpuLevel();
  for (int l = 0; l <= static_cast<int>(top); ++l) {
    const CpuLevel level = ForceCpuLevelForTesting(static_cast<CpuLevel>(l));
    SCOPED_TRACE(CpuLevelName(level));
    f(level);
  }
  ForceCpuLevelForTesting(top);
}

}  // namespace vantry

#endif  // VANTRY_TESTS_PLATFORM_EACH_CPU_LEVEL_H_
