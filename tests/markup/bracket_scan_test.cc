// Both bracket scans against a byte loop, at every offset and alignment,
// and the scan the parser calls at each vector level.
#include "markup/bracket_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/each_cpu_level.h"

namespace vantry {
namespace {

TEST(BracketScan, FindsTheFirstBracketLikeAByteLoop) {
  ForEachCpuLevel([](CpuLevel) {
    std::mt19937 rng(3);
    // The brackets, the bytes that differ from them in one bit (":;=?|~"),
    // the same with the high bit set, NUL and 0xFF.
    static const char kBytes[] = "<>:;=?|~\xBC\xBE\xBA\xBF\x00\xFFxy ";
    const std::string alphabet(kBytes, sizeof kBytes - 1);
    for (int round = 0; round < 3000; ++round) {
      std::string text(1 + rng() % 80, 'a');
      for (char& c : text) {
        if (rng() % 3 == 0) c = alphabet[rng() % alphabet.size()];
      }
      text += '>';  // the sentinel
      text.append(16, '\0');
      for (size_t from = 0; from + 16 < text.size(); ++from) {
        size_t want = from;
        while (text[want] != '<' && text[want] != '>') ++want;
        const char* p = text.data() + from;
        ASSERT_EQ(FindBracketByWords(p) - text.data(), static_cast<long>(want));
#if VANTRY_X86
        if (CpuHas(CpuLevel::kSse2)) {
          ASSERT_EQ(FindBracketSse2(p) - text.data(), static_cast<long>(want));
        }
#endif
        ASSERT_EQ(FindBracket(p) - text.data(), static_cast<long>(want));
      }
    }
  });
}

}  // namespace
}  // namespace vantry
