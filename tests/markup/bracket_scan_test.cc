// The bracket scans against a byte loop: both from every offset and
// alignment at each vector level, and the block finder along a stretch.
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
      text.append(64, '\0');
      for (size_t from = 0; from + 64 < text.size(); ++from) {
        size_t want = from;
        while (text[want] != '<' && text[want] != '>') ++want;
        const char* p = text.data() + from;
        ASSERT_EQ(FindBracketByWords(p) - text.data(), static_cast<long>(want));
#if VANTRY_X86
        if (CpuHas(CpuLevel::kSse2)) {
          CBracketBlocksSse2 fresh;  // the first search of a stretch
          ASSERT_EQ(fresh(p) - text.data(), static_cast<long>(want));
        }
#endif
      }
    }
  });
}

#if VANTRY_X86
// The block finder keeps the brackets of its last block: searches that go
// forward from each answer, some of them jumping ahead within the block or
// past it, and some after the bytes were said to have moved, find what a
// byte loop finds.
TEST(BracketScan, BlockFinderFollowsForwardSearchesLikeAByteLoop) {
  if (!CpuHas(CpuLevel::kSse2)) GTEST_SKIP() << "no SSE2";
  std::mt19937 rng(5);
  static const char kBytes[] = "<>:;=?|~\xBC\xBE\x00xy ";
  const std::string alphabet(kBytes, sizeof kBytes - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string text(1 + rng() % 300, 'a');
    const unsigned density = 2 + rng() % 40;  // long runs without a bracket too
    for (char& c : text) {
      if (rng() % density == 0) c = alphabet[rng() % alphabet.size()];
    }
    const size_t sentinel = text.size();
    text += '>';
    text.append(CBracketBlocksSse2::kBlock - 1, '<');  // never reached
    CBracketBlocksSse2 find;
    size_t from = rng() % sentinel;
    for (;;) {
      size_t want = from;
      while (text[want] != '<' && text[want] != '>') ++want;
      ASSERT_EQ(find(text.data() + from) - text.data(), static_cast<long>(want))
          << "round " << round << " from " << from;
      if (want == sentinel) break;
      from = want + 1;
      if (rng() % 4 == 0) from += rng() % 100;
      if (from > sentinel) from = sentinel;
      if (rng() % 16 == 0) find.Moved();
    }
  }
}
#endif

}  // namespace
}  // namespace vantry
