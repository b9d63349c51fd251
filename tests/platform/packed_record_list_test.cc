#include "platform/packed_record_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/records.h"

// Every block this test program frees through operator delete is looked at
// while a check watches: a freed block that still holds the secret counts.
namespace {

constexpr char kSecret[] = "s3cret-pa55word";
std::atomic<bool> g_watching{false};
std::atomic<int> g_freedWithSecret{0};
constexpr size_t kHeader = 16;  // keeps the blocks 16-byte aligned

void* AllocateWatched(size_t size) {
  void* base = std::malloc(size + kHeader);
  if (base == nullptr) throw std::bad_alloc();
  std::memcpy(base, &size, sizeof size);
  return static_cast<char*>(base) + kHeader;
}

void FreeWatched(void* block) {
  if (block == nullptr) return;
  char* const base = static_cast<char*>(block) - kHeader;
  if (g_watching.load()) {
    size_t size;
    std::memcpy(&size, base, sizeof size);
    const char* bytes = static_cast<const char*>(block);
    if (std::search(bytes, bytes + size, kSecret,
                    kSecret + sizeof kSecret - 1) != bytes + size) {
      ++g_freedWithSecret;
    }
  }
  std::free(base);
}

}  // namespace

void* operator new(size_t size) { return AllocateWatched(size); }
void* operator new[](size_t size) { return AllocateWatched(size); }
void operator delete(void* block) noexcept { FreeWatched(block); }
void operator delete[](void* block) noexcept { FreeWatched(block); }
void operator delete(void* block, size_t) noexcept { FreeWatched(block); }
void operator delete[](void* block, size_t) noexcept { FreeWatched(block); }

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

// Each record is kept as its changes from the one before: whatever order
// the entries are read in, each comes back whole, also when more are
// appended between two readings or the record read into was written into
// after the reading before, and the keys stay with their records.
constexpr PackedBytesList::Form kForms[] = {PackedBytesList::Form::kChanges,
                                            PackedBytesList::Form::kWhole};

TEST(PackedRecordList, EntriesComeBackWholeInAnyReadingOrder) {
  for (const PackedBytesList::Form form : kForms) {
    SCOPED_TRACE(static_cast<int>(form));
    std::mt19937 rng(3);
    PackedBytesList list(form);
    std::vector<std::vector<uint8_t>> expected;
    std::vector<std::string> keys;
    std::vector<uint8_t> r(1588, 0);
    auto append = [&](int count) {
      for (int i = 0; i < count; ++i) {
        // A few fields change from one record to the next, some go back
        // to zero, some records are equal to the one before.
        const int changes = static_cast<int>(rng() % 4);
        for (int c = 0; c < changes; ++c) {
          const size_t at = rng() % (r.size() - 40);
          const size_t length = 1 + rng() % 40;
          const bool clear = rng() % 3 == 0;
          for (size_t b = at; b < at + length; ++b) {
            r[b] = clear ? 0 : static_cast<uint8_t>(rng());
          }
        }
        keys.push_back(rng() % 3 == 0 ? std::to_string(rng() % 4) : "same");
        list.Append(keys.back(), r.data(), r.size());
        expected.push_back(r);
        // A record equal to the last one becomes all zero, as the walk
        // clears its item for the next.
        std::vector<uint8_t> cleared = r;
        list.ZeroAsLast(cleared.data(), cleared.size());
        ASSERT_EQ(cleared, std::vector<uint8_t>(r.size(), 0))
            << expected.size();
      }
    };
    std::vector<uint8_t> back(r.size());
    auto expectEntry = [&](size_t i, bool keyFirst) {
      SCOPED_TRACE(i);
      if (keyFirst) {
        ASSERT_EQ(list.Key(i), keys[i]);
      }
      ASSERT_EQ(list.Get(i, back.data(), back.size()), keys[i]);
      ASSERT_EQ(back, expected[i]);
      // As a store writes into the link pass's copy: the next reading
      // into it must come out whole all the same.
      back[i * 37 % back.size()] ^= 0x5A;
      back[back.size() - 1 - i % 7] = 0x11;
    };
    append(200);
    for (size_t i = 0; i < 120; ++i) expectEntry(i, i % 2 == 0);
    append(100);
    for (size_t i = 120; i < 300; i += 3) expectEntry(i, false);
    for (int k = 0; k < 50; ++k) expectEntry(rng() % 300, k % 2 == 0);
    expectEntry(299, true);
    expectEntry(299, false);
    expectEntry(0, false);
    EXPECT_THROW(list.Get(300, back.data(), back.size()), std::out_of_range);
  }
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

// Records are packed straight into the list's room, or aside first when
// a block's end is near: a list of some megabytes, so that it runs over
// the ends of its first blocks, keeps every record and key whole.
TEST(PackedRecordList, RecordsAroundTheEndsOfBlocksStayWhole) {
  for (const PackedBytesList::Form form : kForms) {
    SCOPED_TRACE(static_cast<int>(form));
    std::mt19937 rng(7);
    PackedBytesList list(form);
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < 4000; ++i) {
      std::vector<uint8_t> r(12488, 0);
      // Up to 2 KB of literals in a few places, so that packed sizes vary.
      for (int run = 0; run < 4; ++run) {
        const size_t at = rng() % (r.size() - 512);
        const size_t length = rng() % 512;
        for (size_t b = at; b < at + length; ++b) {
          r[b] = static_cast<uint8_t>(1 + rng() % 255);
        }
      }
      list.Append(std::to_string(i), r.data(), r.size());
      expected.push_back(std::move(r));
    }
    std::vector<uint8_t> back(12488);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(list.Get(i, back.data(), back.size()), std::to_string(i));
      ASSERT_EQ(back, expected[i]) << i;
    }
  }
}

// The kept copies hold items' clear passwords: nothing the list frees,
// on Clear or at its end, still holds one, whether the record was packed
// in place or aside near a block's end, and a list cleared is as new.
TEST(PackedRecordList, FreesNoBlockThatStillHoldsARecordsBytes) {
  std::vector<uint8_t> record(12488, 0);
  std::memcpy(record.data() + 9000, kSecret, sizeof kSecret - 1);
  record[17] = 1;
  auto fill = [&](PackedBytesList& list) {
    // Several megabytes, so that records come near the ends of blocks.
    for (int i = 0; i < 120000; ++i) {
      record[18] = static_cast<uint8_t>(i);
      list.Append("k", record.data(), record.size());
    }
  };
  for (const PackedBytesList::Form form : kForms) {
    SCOPED_TRACE(static_cast<int>(form));
    {
      PackedBytesList list(form);
      fill(list);
      g_freedWithSecret = 0;
      g_watching = true;
      list.Clear();
      g_watching = false;
      EXPECT_EQ(g_freedWithSecret.load(), 0) << "on Clear";
      EXPECT_TRUE(list.empty());
      fill(list);
      std::vector<uint8_t> back(record.size());
      EXPECT_EQ(list.Get(119999, back.data(), back.size()), "k");
      EXPECT_EQ(back, record);
      std::fill(back.begin(), back.end(), 0);
      g_freedWithSecret = 0;
      g_watching = true;
    }
    g_watching = false;
    EXPECT_EQ(g_freedWithSecret.load(), 0) << "at the list's end";
  }

  // The walk's own copy of a record goes the same way.
  PackedRecordList<item_info> items;
  item_info item;
  std::memset(&item, 0, sizeof item);
  CopyCountedText(&item.password_length, item.password, kSecret);
  items.Append("k", item);
  std::memset(&item, 0, sizeof item);
  g_freedWithSecret = 0;
  g_watching = true;
  int seen = 0;
  items.ForEach([&](std::string_view, const item_info&) { ++seen; });
  items.Clear();
  g_watching = false;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(g_freedWithSecret.load(), 0) << "after a walk";
}

}  // namespace
}  // namespace vantry
