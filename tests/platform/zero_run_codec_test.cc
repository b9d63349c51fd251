#include "platform/zero_run_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/each_cpu_level.h"

namespace vantry {
namespace {

// The packed changes from base, a byte at a time: (count of bytes equal to
// base's, literal count, the record's literal bytes) tokens as LEB128
// varints, a literal running up to four equal bytes or to fewer that reach
// the end. Against an all-zero base, the packed record.
std::vector<uint8_t> ReferenceChanges(const std::vector<uint8_t>& r,
                                      const std::vector<uint8_t>& base) {
  std::vector<uint8_t> out;
  auto put = [&](size_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
  };
  auto run_starts = [&](size_t i) {
    for (size_t k = i; k < i + 4 && k < r.size(); ++k) {
      if (r[k] != base[k]) return false;
    }
    return true;
  };
  size_t pos = 0;
  while (pos < r.size()) {
    size_t start = pos;
    while (start < r.size() && r[start] == base[start]) ++start;
    size_t end = start;
    while (end < r.size() && !run_starts(end)) ++end;
    put(start - pos);
    put(end - start);
    out.insert(out.end(), r.begin() + start, r.begin() + end);
    pos = end;
  }
  return out;
}

std::vector<uint8_t> ReferencePack(const std::vector<uint8_t>& r) {
  return ReferenceChanges(r, std::vector<uint8_t>(r.size(), 0));
}

// A record and a base that differ exactly where r is non-zero: the base
// non-zero nearly everywhere, or (sparse) only in every third 64-byte
// block, which marked then names, as the blocks where it may be non-zero.
struct ChangedPair {
  std::vector<uint8_t> record;
  std::vector<uint8_t> base;
  std::vector<uint64_t> marked;
};
ChangedPair DifferingWhere(const std::vector<uint8_t>& r, bool sparse = false) {
  ChangedPair pair{r, r, std::vector<uint64_t>((r.size() + 4095) / 4096, 0)};
  for (size_t i = 0; i < r.size(); ++i) {
    const bool held = !sparse || i / 64 % 3 == 1;
    pair.base[i] = held ? static_cast<uint8_t>(0x33 + 7 * i) : 0;
    pair.record[i] = pair.base[i] ^ r[i];
    if (held) pair.marked[i / 4096] |= uint64_t{1} << (i / 64 % 64);
  }
  return pair;
}

// Sizes around the 64-byte words of the zero mask, zero runs of every
// length across word edges and at the end.
TEST(PackRecord, SameBytesAsTheBytewiseRuleAndRoundTrips) {
  ForEachCpuLevel([](CpuLevel) {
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
        EXPECT_EQ(PackedLength(packed.data(), size), n);
        std::vector<uint8_t> back(size, 0xEE);
        UnpackRecord(packed.data(), n, back.data(), size);
        EXPECT_EQ(back, r);
        // Zeroing as the packed form makes the record all zero again.
        ZeroAsPacked(packed.data(), n, back.data(), size);
        EXPECT_EQ(back, std::vector<uint8_t>(size, 0));
        // The same bytes as changes between two non-zero records.
        const ChangedPair pair = DifferingWhere(r);
        std::vector<uint8_t> changes(PackedRecordBound(size));
        std::vector<uint8_t> base = pair.base;
        // Every block of this base may be non-zero.
        std::vector<uint64_t> marked((size + 4095) / 4096, ~uint64_t{0});
        changes.resize(PackChanges(pair.record.data(), base.data(), size,
                                   changes.data(), marked.data()));
        EXPECT_EQ(changes, ReferenceChanges(pair.record, pair.base));
        EXPECT_EQ(base, pair.record);
        std::vector<uint8_t> applied = pair.base;
        EXPECT_EQ(
            ApplyPacked(changes.data(), changes.size(), applied.data(), size),
            changes.size());
        EXPECT_EQ(applied, pair.record);
      }
    }
  });
}

// Long zero runs are passed over in large steps: one lone byte at every
// place of a mostly zero record, and two far apart, must still be found.
TEST(PackRecord, ALoneByteInLongZeroRunsIsKept) {
  ForEachCpuLevel([](CpuLevel) {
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
  });
}

// Packs r at each vector level and expects the byte-wise form back,
// and r from it; and the same for the changes between two records that
// differ where r is non-zero.
void ExpectEveryScanPacksAsBytewise(const std::vector<uint8_t>& r) {
  const std::vector<uint8_t> expected = ReferencePack(r);
  const ChangedPair pair = DifferingWhere(r);
  const std::vector<uint8_t> expectedChanges =
      ReferenceChanges(pair.record, pair.base);
  ForEachCpuLevel([&](CpuLevel level) {
    std::vector<uint8_t> packed(PackedRecordBound(r.size()));
    packed.resize(PackRecord(r.data(), r.size(), packed.data()));
    EXPECT_EQ(packed, expected) << CpuLevelName(level);
    std::vector<uint8_t> back(r.size(), 0xEE);
    UnpackRecord(packed.data(), packed.size(), back.data(), back.size());
    EXPECT_EQ(back, r) << CpuLevelName(level);
    std::vector<uint8_t> changes(PackedRecordBound(r.size()));
    std::vector<uint8_t> base = pair.base;
    changes.resize(
        PackChanges(pair.record.data(), base.data(), r.size(), changes.data()));
    EXPECT_EQ(changes, expectedChanges) << CpuLevelName(level);
    EXPECT_EQ(base, pair.record) << CpuLevelName(level);
    // A base that is zero outside the blocks marked is compared only in
    // those; every block the changes write to is marked afterwards.
    ChangedPair sparse = DifferingWhere(r, true);
    std::vector<uint8_t> sparseChanges(PackedRecordBound(r.size()));
    const std::vector<uint8_t> sparseRecord = sparse.record;
    sparseChanges.resize(PackChanges(sparseRecord.data(), sparse.base.data(),
                                     r.size(), sparseChanges.data(),
                                     sparse.marked.data()));
    EXPECT_EQ(sparseChanges,
              ReferenceChanges(sparseRecord, DifferingWhere(r, true).base))
        << CpuLevelName(level);
    EXPECT_EQ(sparse.base, sparseRecord) << CpuLevelName(level);
    for (size_t b = 0; b < r.size(); ++b) {
      if (r[b] != 0) {
        ASSERT_TRUE(sparse.marked[b / 4096] >> (b / 64 % 64) & 1)
            << CpuLevelName(level) << " " << b;
      }
    }
  });
}

// The scans step over 32- and 64-byte blocks, groups of four blocks and
// windows of 64 groups, and see the last partial block apart: a byte, or
// two with a zero run of one to four between them, at each place near
// those edges and at the end, for sizes on and off the blocks.
TEST(PackRecord, EveryScanFindsBytesAtTheEdgesOfItsSteps) {
  const size_t small[] = {1, 2, 3, 5, 31, 33, 63, 65, 100, 129, 255, 257, 300};
  const size_t large[] = {4097, 4160, 4161, 12488, 16300, 16385, 16448, 20000};
  for (const size_t size : small) {
    for (size_t at = 0; at < size; ++at) {
      for (size_t gap = 0; gap <= 5; ++gap) {
        std::vector<uint8_t> r(size, 0);
        r[at] = 0x5A;
        if (gap > 0 && at + gap < size) r[at + gap] = 0xA5;
        SCOPED_TRACE(testing::Message() << size << " / " << at << " / " << gap);
        ExpectEveryScanPacksAsBytewise(r);
      }
    }
  }
  for (const size_t size : large) {
    std::vector<size_t> edges;
    for (size_t edge = 256; edge < size; edge += 256) {
      if (edge < 1024 || edge % 4096 == 0) edges.push_back(edge);
    }
    edges.push_back(size);
    std::vector<size_t> places;
    for (const size_t edge : edges) {
      for (size_t at = edge - 6; at < edge + 4 && at < size; ++at) {
        places.push_back(at);
      }
    }
    for (const size_t at : places) {
      for (const size_t gap : {size_t{0}, size_t{3}, size_t{5}}) {
        std::vector<uint8_t> r(size, 0);
        r[at] = 0x5A;
        if (gap > 0 && at + gap < size) r[at + gap] = 0xA5;
        // More literals far ahead, in later groups and windows.
        for (const size_t ahead : {size_t{1100}, size_t{4100}, size_t{16400}}) {
          if (at + ahead < size) r[at + ahead] = 1;
        }
        SCOPED_TRACE(testing::Message() << size << " / " << at << " / " << gap);
        ExpectEveryScanPacksAsBytewise(r);
      }
    }
  }
}

// Records of every density, so that literals run over block and window
// edges, through each scan.
TEST(PackRecord, EveryScanPacksDenseAndSparseRecordsAsBytewise) {
  std::mt19937 rng(9);
  for (const size_t size :
       {size_t{70}, size_t{1588}, size_t{4200}, size_t{12488}, size_t{20000}}) {
    for (unsigned density = 0; density < 8; ++density) {
      std::vector<uint8_t> r(size, 0);
      for (auto& b : r) {
        if (rng() % (1u << density) == 0)
          b = static_cast<uint8_t>(1 + rng() % 255);
      }
      SCOPED_TRACE(testing::Message() << size << " / " << density);
      ExpectEveryScanPacksAsBytewise(r);
    }
  }
}

// The all-zero test reads whole blocks with the packing's scans, then the
// bytes after the last: a non-zero byte at every place of sizes on and off
// the blocks, at every level.
TEST(AllZeroBytes, SeesAByteAnywhere) {
  ForEachCpuLevel([](CpuLevel level) {
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{63}, size_t{64},
          size_t{65}, size_t{127}, size_t{200}, size_t{4096}}) {
      std::vector<uint8_t> bytes(size + 1, 0);
      bytes[size] = 1;  // just past the end: never read
      SCOPED_TRACE(testing::Message() << CpuLevelName(level) << " " << size);
      EXPECT_TRUE(AllZeroBytes(bytes.data(), size));
      for (size_t at = 0; at < size; ++at) {
        bytes[at] = 0x80;
        ASSERT_FALSE(AllZeroBytes(bytes.data(), size)) << at;
        bytes[at] = 0;
      }
    }
  });
}

}  // namespace
}  // namespace vantry
