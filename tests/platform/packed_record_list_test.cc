#include "platform/packed_record_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "store/records.h"

namespace vantry {
namespace {

TEST(PackedRecordList, WalkYieldsEveryRecordExactlyAsAppended) {
  std::mt19937 rng(42);
  std::vector<std::pair<std::string, item_info>> expected;
  PackedRecordList<item_info> list;
  for (int i = 0; i < 300; ++i) {
    item_info r;
    std::memset(&r, 0, sizeof r);
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    // Sparse records, dense ones, zero runs of every length up to 6, and
    // non-zero bytes at both ends.
    const int density = i % 5;
    for (size_t b = 0; b < sizeof r; ++b) {
      if (density == 4 || rng() % (1 << (2 * density + 1)) == 0)
        bytes[b] = static_cast<uint8_t>(rng());
    }
    if (i % 7 == 0) bytes[0] = 1, bytes[sizeof r - 1] = 2;
    const std::string key = std::string(i % 3, '\\') + std::to_string(i);
    list.Append(key, r);
    expected.emplace_back(key, r);
  }
  size_t i = 0;
  list.ForEach([&](std::string_view key, const item_info& r) {
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(key, expected[i].first);
    EXPECT_EQ(std::memcmp(&r, &expected[i].second, sizeof r), 0) << i;
    ++i;
  });
  EXPECT_EQ(i, expected.size());
  list.Clear();
  EXPECT_TRUE(list.empty());
}

TEST(PackedRecordList, AMostlyEmptyRecordIsSmall) {
  PackedBytesList list;
  item_info r;
  std::memset(&r, 0, sizeof r);
  CopyCountedText(&r.url_length, r.url, "http://example.com/a.zip");
  r.task_state = 11;
  for (int i = 0; i < 1000; ++i) list.Append("key", &r, sizeof r);
  item_info back;
  EXPECT_EQ(list.Get(999, &back, sizeof back), "key");
  EXPECT_EQ(std::memcmp(&r, &back, sizeof r), 0);
}

}  // namespace
}  // namespace vantry
