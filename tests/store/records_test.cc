#include "store/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vantry {
namespace {

struct CutCase {
  const char* name;
  std::string text;
  std::string kept;
};

// A counted string of 8 bytes of room keeps at most 7.
TEST(CopyCountedText, CutsAtRoomLessOneNeverInsideACharacter) {
  const CutCase cases[] = {
      {"fits", "abc", "abc"},
      {"exactly room less one", "abcdefg", "abcdefg"},
      {"one over", "abcdefgh", "abcdefg"},
      {"double-byte ends at the cut", "abcde\xC7\xE0", "abcde\xC7\xE0"},
      {"double-byte across the cut", "abcdef\xC7\xE0", "abcdef"},
      {"all double-byte", "\xC7\xE0\xBA\xCC\xC7\xE0\xBA\xCC",
       "\xC7\xE0\xBA\xCC\xC7\xE0"},
      {"stops at a NUL", std::string("ab\0cd", 5), "ab"},
      {"empty", "", ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    struct {
      uint32_t length;
      char text[8];
      char guard[4];
    } counted;
    std::memset(&counted, 'x', sizeof counted);
    EXPECT_EQ(CopyCountedText(&counted.length, counted.text, c.text),
              c.kept.size());
    EXPECT_EQ(counted.length, c.kept.size());
    EXPECT_EQ(std::string(counted.text, counted.length), c.kept);
    EXPECT_EQ(counted.text[c.kept.size()], '\0');
    // Bytes behind the NUL keep what they held.
    for (size_t i = c.kept.size() + 1; i < sizeof counted.text; ++i)
      EXPECT_EQ(counted.text[i], 'x');
    EXPECT_EQ(std::string(counted.guard, 4), "xxxx");
  }
}

// The copy goes by the text's exact length in chunks of every size: at
// each length up to past the room, the kept bytes are the text's and the
// bytes behind the NUL keep what they held.
TEST(CopyCountedText, EveryLengthKeepsTheBytesBehind) {
  constexpr size_t kRoom = 72;
  for (size_t n = 0; n <= kRoom + 8; ++n) {
    SCOPED_TRACE(n);
    std::string text(n, 'a');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    struct {
      uint32_t length;
      char text[kRoom];
      char guard[4];
    } counted;
    std::memset(&counted, 'x', sizeof counted);
    const size_t kept = n < kRoom ? n : kRoom - 1;
    ASSERT_EQ(CopyCountedText(&counted.length, counted.text, text), kept);
    EXPECT_EQ(std::string(counted.text, kept), text.substr(0, kept));
    EXPECT_EQ(counted.text[kept], '\0');
    EXPECT_EQ(std::string(counted.text + kept + 1, kRoom - kept - 1),
              std::string(kRoom - kept - 1, 'x'));
    EXPECT_EQ(std::string(counted.guard, 4), "xxxx");
  }
}

// The layout itself is pinned by the static_asserts in the header; this pins
// the byte order and the packing of a filled record.
TEST(Records, FilledItemBytes) {
  item_info r;
  std::memset(&r, 0, sizeof r);
  r.start_time = 1.0;
  r.completed_bytes = 0x0102030405060708ull;
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(b + 10284, one, 8), 0);
  const uint8_t le[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(b + 11900, le, 8), 0);
}

}  // namespace
}  // namespace vantry
