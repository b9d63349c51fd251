#include "platform/gbk.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantry
