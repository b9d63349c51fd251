// CTextBuffer: inline storage first, then the heap by the growth rule.
#include "markup/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace vantry {
namespace {

TEST(TextBuffer, GrowsByTheRule) {
  CTextBuffer buffer;
  EXPECT_TRUE(buffer.UsesInlineStorage());
  EXPECT_EQ(buffer.Capacity(), 32768u);
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_STREQ(buffer.Data(), "");

  const std::string full(32767, 'a');
  ASSERT_EQ(buffer.Append(full.data(), full.size()), 1);
  EXPECT_TRUE(buffer.UsesInlineStorage());  // 32767 + NUL fit exactly

  // One more byte moves it: capacity + max(1 + 1, 32768).
  ASSERT_EQ(buffer.Append("b", -1), 1);
  EXPECT_FALSE(buffer.UsesInlineStorage());
  EXPECT_EQ(buffer.Capacity(), 65536u);
  EXPECT_EQ(buffer.Length(), 32768u);
  EXPECT_EQ(buffer.View(), full + "b");

  // A large piece grows it by its own size + 1.
  const std::string big(100000, 'c');
  ASSERT_EQ(buffer.Append(big.data(), big.size()), 1);
  EXPECT_EQ(buffer.Capacity(), 65536u + 100001u);
  EXPECT_EQ(buffer.Data()[buffer.Length()], '\0');
  EXPECT_EQ(buffer.View(), full + "b" + big);

  // Emptied, the block stays; released, the inline storage is back.
  buffer.Empty();
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_FALSE(buffer.UsesInlineStorage());
  buffer.Release();
  EXPECT_TRUE(buffer.UsesInlineStorage());
  EXPECT_EQ(buffer.Capacity(), 32768u);
  EXPECT_STREQ(buffer.Data(), "");
}

TEST(TextBuffer, RefusesACapacityPast32Bits) {
  CTextBuffer buffer;
  ASSERT_EQ(buffer.Append("keep", -1), 1);
  // Refused before any byte is read: the content stays as it was.
  EXPECT_EQ(buffer.Append("x", int64_t{1} << 32), 0);
  EXPECT_EQ(buffer.Append("x", (int64_t{1} << 32) - 32768), 0);
  EXPECT_EQ(buffer.Append("x", -2), 0);
  EXPECT_EQ(buffer.View(), "keep");
  EXPECT_TRUE(buffer.UsesInlineStorage());
  EXPECT_EQ(buffer.Append("", 0), 1);
  EXPECT_EQ(buffer.Append(nullptr, 0), 1);
  EXPECT_EQ(buffer.View(), "keep");
}

}  // namespace
}  // namespace vantry
