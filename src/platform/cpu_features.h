// The processor's vector features, detected once for the whole library, and
// the macros that build one function for instructions the build does not
// assume: the 32-bit builds take the vector paths where the processor has
// them and the plain code where it has none.
#ifndef VANTRY_PLATFORM_CPU_FEATURES_H_
#define VANTRY_PLATFORM_CPU_FEATURES_H_

#include <atomic>

// x86 with a compiler that builds single functions for other instructions.
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define VANTRY_X86 1
#else
#define VANTRY_X86 0
#endif

// Builds a function for the named instructions ("sse2", "ssse3", "avx2");
// such a function runs only where CpuHas says the processor has them.
#if VANTRY_X86
#define VANTRY_TARGET(isa) __attribute__((target(isa)))
#else
#define VANTRY_TARGET(isa)
#endif

// VANTRY_TARGET("sse2"), but nothing where the build assumes SSE2 already
// (every 64-bit x86 build): such a function then inlines into any caller.
#if VANTRY_X86 && !defined(__SSE2__)
#define VANTRY_TARGET_SSE2 VANTRY_TARGET("sse2")
#else
#define VANTRY_TARGET_SSE2
#endif

// A body built into every caller, so that a caller built for more
// instructions inlines what it calls as well.
#if defined(__GNUC__)
#define VANTRY_ALWAYS_INLINE __attribute__((always_inline))
#else
#define VANTRY_ALWAYS_INLINE
#endif

// Where plain code enters a vector path. A 32-bit Windows caller may leave
// the stack only 4-byte aligned, and a vector function that spills a
// register to its frame needs 16 (or 32): the entry realigns it.
#if VANTRY_X86 && defined(__i386__)
#define VANTRY_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define VANTRY_VECTOR_ENTRY
#endif

namespace vantry {

// Each level includes those below it.
enum class CpuLevel : int { kPlain = 0, kSse2 = 1, kSsse3 = 2, kAvx2 = 3 };

namespace cpu_detail {
// The level in effect, or -1 before the first look.
extern std::atomic<int> g_level;
int Detect();
}  // namespace cpu_detail

// The widest level that both the processor and its system support (AVX2
// only where the system saves the wide registers), or the level a test
// forced. Cheap enough for every call of a hot function.
inline CpuLevel CpuFeatureLevel() {
  const int level = cpu_detail::g_level.load(std::memory_order_relaxed);
  return static_cast<CpuLevel>(level >= 0 ? level : cpu_detail::Detect());
}

inline bool CpuHas(CpuLevel level) { return CpuFeatureLevel() >= level; }

// What the processor itself has, whatever a test forced.
CpuLevel DetectedCpuLevel();

// For tests only: every dispatch takes at most level's paths from now on
// (never more than the processor has). Returns the level now in effect.
CpuLevel ForceCpuLevelForTesting(CpuLevel level);

// "plain", "sse2", "ssse3" or "avx2".
const char* CpuLevelName(CpuLevel level);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_CPU_FEATURES_H_
