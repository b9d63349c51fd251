/*
 * Turns the processor's CPUID answers into one level from 0 to 3 and keeps the level that dispatch
 * reads. The query runs once and its result stays apart from g_level, which a test may lower. The
 * first look fills g_level only while it is still -1.
 */
#include "platform/cpu_features.h"

#if VANTRY_X86
#include <cpuid.h>
#endif

namespace vantry {
namespace cpu_detail {

std::atomic<int> g_level{-1};

namespace {

int Query() {
#if VANTRY_X86
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // Also false on a 32-bit processor without the instruction at all.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const bool sse2 = (edx & (1u << 26)) != 0;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!sse2) return 0;
  if (!ssse3) return 1;
  // Must come before xgetbv, which faults where the system has not enabled it.
  if (!osxsave || !avx) return 2;
  // The system must save the SSE and AVX halves of the registers.
  unsigned xcr0Low = 0;
  unsigned xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  (void)xcr0High;
  // Both bits are needed: 0x7 passes, 0x3 lacks the AVX half and stays at 2.
  if ((xcr0Low & 0x6) != 0x6) return 2;
  if (__get_cpuid_max(0, nullptr) < 7) return 2;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 5)) != 0 ? 3 : 2;
#else
  return 0;
#endif
}

}  // namespace

int Detected() {
  // Initialised once even when several threads arrive together.
  static const int level = Query();
  return level;
}

int Detect() {
  const int level = Detected();
  int expected = -1;
  // A level forced before the first look stays.
  g_level.compare_exchange_strong(expected, level, std::memory_order_relaxed);
  // Read again, since the exchange may have lost: with 1 forced and 3 detected this gives 1.
  return g_level.load(std::memory_order_relaxed);
}

}  // namespace cpu_detail

CpuLevel DetectedCpuLevel() {
  return static_cast<CpuLevel>(cpu_detail::Detected());
}

CpuLevel ForceCpuLevelForTesting(CpuLevel level) {
  const int detected = cpu_detail::Detected();
  const int wanted = static_cast<int>(level);
  // Asking for 3 where 1 was detected gives 1.
  const int inEffect = wanted < detected ? wanted : detected;
  cpu_detail::g_level.store(inEffect, std::memory_order_relaxed);
  return static_cast<CpuLevel>(inEffect);
}

const char* CpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::kPlain:
      return "plain";
    case CpuLevel::kSse2:
      return "sse2";
    case CpuLevel::kSsse3:
      return "ssse3";
    case CpuLevel::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace vantry
