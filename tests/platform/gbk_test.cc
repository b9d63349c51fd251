#include "platform/gbk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantry {
namespace {

struct CompareCase {
  const char* a;
  const char* b;
  int cmp;   // sign of MbsCmp
  int icmp;  // sign of MbsICmp
};

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Gbk, Compares) {
  const CompareCase cases[] = {
      {"Folder", "Folder", 0, 0},
      {"folder", "FOLDER", 1, 0},
      {"Item", "Item\r\n", -1, -1},
      {"", "", 0, 0},
      {"a", "", 1, 1},
      // A double-byte character whose trail byte is an ASCII letter folds
      // nothing: 0x81 'A' and 0x81 'a' are different characters.
      {"\x81"
       "A",
       "\x81"
       "a",
       -1, -1},
      // The same letters outside a double-byte character do fold.
      {"\x41\x81\x40", "\x61\x81\x40", -1, 0},
      // A double-byte character sorts after any single byte.
      {"\xB0\xA1", "z", 1, 1},
      // A lead byte at the end stands alone.
      {"a\x81", "A\x81", 1, 0},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(MbsCmp(c.a, c.b)), c.cmp);
    EXPECT_EQ(Sign(MbsICmp(c.a, c.b)), c.icmp);
  }
}

TEST(Gbk, ReverseFindSkipsTrailBytes) {
  // 0x955C is one character whose trail byte is a backslash.
  EXPECT_EQ(MbsReverseFind("D:\\down\\a.zip", '\\'), 7u);
  EXPECT_EQ(MbsReverseFind("D:\\\x95\x5C", '\\'), 2u);
  EXPECT_EQ(MbsReverseFind("\x95\x5C", '\\'), std::string_view::npos);
  EXPECT_EQ(MbsReverseFind("a\\", '\\'), 1u);
  EXPECT_EQ(MbsReverseFind("", '\\'), std::string_view::npos);
}

TEST(Gbk, SafePrefixNeverSplitsACharacter) {
  EXPECT_EQ(GbkSafePrefixLength("abcd", 3), 3u);
  EXPECT_EQ(GbkSafePrefixLength("ab", 3), 2u);
  EXPECT_EQ(GbkSafePrefixLength("a\xC7\xE0", 2), 1u);
  EXPECT_EQ(GbkSafePrefixLength("\xC7\xE0\xBA\xCC", 3), 2u);
  EXPECT_EQ(GbkSafePrefixLength("\xC7\xE0\xBA\xCC", 4), 4u);
  // Counting from the start: 0x81 0x81 is one character, then 'a'.
  EXPECT_EQ(GbkSafePrefixLength("\x81\x81"
                                "a",
                                2),
            2u);
  EXPECT_EQ(GbkSafePrefixLength("a\x81\x81"
                                "a",
                                2),
            1u);
}

// The forward walk that defines both: every character in order.
size_t ReverseFindByWalk(std::string_view text, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t len = GbkCharLength(text, i);
    if (len == 1 && text[i] == c) found = i;
    i += len;
  }
  return found;
}

// Random texts over the bytes that matter: backslashes, lead bytes (which
// are trail bytes too), other trail bytes, ASCII letters of both cases.
TEST(Gbk, SearchAndNameCompareAgreeWithTheCharacterWalk) {
  const unsigned char alphabet[] = {'\\', 0x81, 0x95, 0xFE, 0x5C, 0x40,
                                    0x80, 0xFF, 'a',  'A',  'p',  0x00};
  const std::string_view names[] = {"PATH", "Item", "Folder", "", "a\\"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 12, '\0');
    for (char& ch : text) {
      ch = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    }
    for (const char c : {'\\', 'a', '\x81', '\xFE', '\xFF', '\0'}) {
      ASSERT_EQ(MbsReverseFind(text, c), ReverseFindByWalk(text, c))
          << round << " " << static_cast<int>(c);
    }
    for (const std::string_view name : names) {
      ASSERT_EQ(AsciiNameIEquals(text, name), MbsIEquals(text, name)) << round;
      std::string folded(name);
      for (char& ch : folded)
        ch = static_cast<char>(ch ^ (rng() % 2 ? 0x20 : 0));
      ASSERT_EQ(AsciiNameIEquals(folded, name), MbsIEquals(folded, name));
    }
  }
}

}  // namespace
}  // namespace vantry
