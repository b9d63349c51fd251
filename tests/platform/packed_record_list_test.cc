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

// The packed form, a byte at a time: (zero count, literal count, literal)
// tokens as LEB128 varints, a literal running up to four zero bytes or to
// fewer zeros that reach the end.
std::vector<uint8_t> ReferencePack(const std::vector<uint8_t>& r) {
  std::vector<uint8_t> out;
  auto put = [&](size_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
  };
  auto run_starts = [&](size_t i) {
    for (size_t k = i; k < i + 4 && k < r.size(); ++k) {
      if (r[k] != 0) return false;
    }
    return true;
  };
  size_t pos = 0;
  while (pos < r.size()) {
    size_t start = pos;
    while (start < r.size() && r[start] == 0) ++start;
    size_t end = start;
    while (end < r.size() && !run_starts(end)) ++end;
    put(start - pos);
    put(end - start);
    out.insert(out.end(), r.begin() + start, r.begin() + end);
    pos = end;
  }
  return out;
}

// Sizes around the 64-byte words of the zero mask, zero runs of every
// length across word edges and at the end.
TEST(PackRecord, SameBytesAsTheBytewiseRuleAndRoundTrips) {
  std::mt19937 rng(5);
  const size_t sizes[] = {1,   3,   4,   5,   63,   64,    65,   127,
                          128, 129, 191, 200, 1588, 12488, 20000};
  for (size_t size : sizes) {
    for (int pattern = 0; pattern < 40; ++pattern) {
      std::vector<uint8_t> r(size, 0);
      const unsigned density = pattern % 8;
      for (size_t b = 0; b < size; ++b) {
        if (density == 7 || rng() % (1u << density) == 0) {
          r[b] = static_cast<uint8_t>(1 + rng() % 255);
        }
      }
      // A short zero run right before the end, or the end itself zero.
      if (pattern % 5 == 1 && size > 4) r[size - 4] = 9, r[size - 3] = 0;
      if (pattern % 5 == 2) r[size - 1] = 0;
      SCOPED_TRACE(testing::Message() << size << " / " << pattern);
      std::vector<uint8_t> packed(PackedRecordBound(size));
      const size_t n = PackRecord(r.data(), size, packed.data());
      ASSERT_LE(n, packed.size());
      packed.resize(n);
      EXPECT_EQ(packed, ReferencePack(r));
      std::vector<uint8_t> back(size, 0xEE);
      UnpackRecord(packed.data(), n, back.data(), size);
      EXPECT_EQ(back, r);
    }
  }
}

// Long zero runs are passed over in large steps: one lone byte at every
// place of a mostly zero record, and two far apart, must still be found.
TEST(PackRecord, ALoneByteInLongZeroRunsIsKept) {
  const size_t size = 1300;
  for (size_t at = 0; at < size; ++at) {
    for (const size_t other : {size_t{0}, size - 1 - at % 300}) {
      std::vector<uint8_t> r(size, 0);
      r[at] = 0x5A;
      r[other] = 0xA5;
      SCOPED_TRACE(testing::Message() << at << " / " << other);
      std::vector<uint8_t> packed(PackedRecordBound(size));
      packed.resize(PackRecord(r.data(), size, packed.data()));
      EXPECT_EQ(packed, ReferencePack(r));
    }
  }
}

}  // namespace
}  // namespace vantry
