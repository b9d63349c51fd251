#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/each_cpu_level.h"
#include "platform/word_scan.h"

namespace vantry {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// On the 64-bit build the compiler's own look at the processor is there
// to compare with (it also checks what the system saves).
TEST(CpuFeatures, AgreesWithTheCompilersLook) {
  __builtin_cpu_init();
  const CpuLevel want = __builtin_cpu_supports("avx2")    ? CpuLevel::kAvx2
                        : __builtin_cpu_supports("ssse3") ? CpuLevel::kSsse3
                                                          : CpuLevel::kSse2;
  EXPECT_EQ(DetectedCpuLevel(), want);
}
#endif

TEST(CpuFeatures, AForcedLevelHoldsUntilLiftedAndNeverExceedsTheProcessor) {
  const CpuLevel detected = DetectedCpuLevel();
  EXPECT_EQ(ForceCpuLevelForTesting(CpuLevel::kPlain), CpuLevel::kPlain);
  EXPECT_EQ(CpuFeatureLevel(), CpuLevel::kPlain);
  EXPECT_FALSE(CpuHas(CpuLevel::kSse2));
  EXPECT_EQ(DetectedCpuLevel(), detected);
  EXPECT_EQ(ForceCpuLevelForTesting(CpuLevel::kAvx2), detected);
  EXPECT_EQ(CpuFeatureLevel(), detected);
  int runs = 0;
  ForEachCpuLevel([&](CpuLevel level) {
    EXPECT_EQ(CpuFeatureLevel(), level);
    EXPECT_EQ(static_cast<int>(level), runs);
    ++runs;
  });
  EXPECT_EQ(runs, static_cast<int>(detected) + 1);
  EXPECT_EQ(CpuFeatureLevel(), detected);
}

// The word trick against the bytes themselves: every zero byte, a single
// one at each place, and bytes of 0x01 and 0x80 next to a zero, where a
// borrow marks a byte that is not zero.
TEST(WordScan, FirstZeroByteAndTheMarksAgreeWithTheBytes) {
  std::vector<uint64_t> words = {0, ~uint64_t{0}, 0x0101010101010101ull,
                                 0x8080808080808080ull};
  for (int at = 0; at < 8; ++at) {
    for (const uint64_t around :
         {0x0101010101010101ull, 0x8080808080808080ull, 0xFFFFFFFFFFFFFFFFull,
          0x7F7F7F7F7F7F7F7Full}) {
      words.push_back(around & ~(uint64_t{0xFF} << (8 * at)));
      // A 0x01 above a zero: its mark is the borrow's (no byte above
      // the top one).
      if (at < 7)
        words.push_back((around & ~(uint64_t{0xFFFF} << (8 * at))) |
                        (uint64_t{0x01} << (8 * at + 8)));
    }
  }
  for (const uint64_t word : words) {
    uint8_t bytes[8];
    std::memcpy(bytes, &word, 8);
    size_t first = 8;
    uint64_t exact = 0;
    for (size_t i = 0; i < 8; ++i) {
      const size_t shift = 8 * i;
      if (((word >> shift) & 0xFF) == 0) exact |= uint64_t{0x80} << shift;
      if (bytes[i] == 0 && first == 8) first = i;
    }
    SCOPED_TRACE(testing::Message() << std::hex << word);
    EXPECT_EQ(FirstZeroByte(word), first);
    EXPECT_EQ(ExactZeroByteMarks(word), exact);
    EXPECT_EQ(ZeroByteMarks(word) != 0, exact != 0);
    // The lowest mark is exact.
    EXPECT_EQ(ZeroByteMarks(word) & (~ZeroByteMarks(word) + 1),
              exact & (~exact + 1));
    const auto low = static_cast<uint32_t>(word);
    EXPECT_EQ(ExactZeroByteMarks(low), static_cast<uint32_t>(exact));
    EXPECT_EQ(ZeroByteMarks(low) != 0, static_cast<uint32_t>(exact) != 0);
  }
}

}  // namespace
}  // namespace vantry
