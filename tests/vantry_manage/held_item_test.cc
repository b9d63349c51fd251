// The pending rows' forms: an item held gives back exactly its packed
// fields, and the blocks that hold rows go once their rows do.
#include "vantry_manage/held_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vantry_manage/pending_rows.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

std::unique_ptr<item_info> Zeroed() {
  auto r = std::make_unique<item_info>();
  std::memset(r.get(), 0, sizeof *r);
  return r;
}

// Every byte set at random, counts as given.
std::unique_ptr<item_info> Random(uint32_t seed, uint32_t count) {
  auto r = Zeroed();
  std::mt19937 random(seed);
  auto* bytes = reinterpret_cast<uint8_t*>(r.get());
  for (size_t i = 0; i < sizeof *r; ++i)
    bytes[i] = static_cast<uint8_t>(random());
  for (uint32_t* length :
       {&r->url_length, &r->referrer_length, &r->comment_length,
        &r->directory_length, &r->user_file_name_length, &r->file_name_length,
        &r->user_name_length, &r->password_length, &r->content_id_length})
    *length = count;
  return r;
}

TEST(HeldItem, GivesBackThePackedFields) {
  struct Case {
    const char* what;
    std::unique_ptr<item_info> record;
    bool keep_reference;
  };
  std::vector<Case> cases;
  cases.push_back({"all zero", Zeroed(), false});
  cases.push_back({"every byte set, texts empty", Random(1, 0), true});
  cases.push_back({"texts of 1 byte", Random(2, 1), false});
  cases.push_back({"texts of 5 bytes", Random(3, 5), true});
  // Counts past a text's room keep the room (and a content id of 20).
  cases.push_back({"counts past every room", Random(4, 0xFFFFFFFF), true});
  cases.push_back({"counts past some rooms", Random(5, 300), false});
  auto words = Zeroed();  // a word zero, its neighbour not, in every field
  auto* bytes = reinterpret_cast<uint8_t*>(words.get());
  for (size_t i = 0; i < sizeof *words; i += 8) bytes[i] = 0x80;
  words->url_length = words->comment_length = 3;
  cases.push_back({"every other word", std::move(words), true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const item_info& r = *c.record;
    std::string packed;
    PackItemFields(r, &packed);
    std::string held(HeldItem::MostSize(), '\0');
    held.resize(HeldItem::Hold(r, c.keep_reference, &held[0]));
    EXPECT_LE(held.size(), HeldItem::MostSize());

    // What the caller gives back: the identity, and a reference unless
    // held (a wrong one shows if it were used).
    uint8_t other[sizeof r.category_ref];
    std::memset(other, 0x5a, sizeof other);
    const uint8_t* reference = c.keep_reference ? other : r.category_ref;
    std::string out(HeldItem::MostPackedSize(), '\0');
    out.resize(HeldItem::Unhold(held.data(), c.keep_reference, r.identity,
                                reference, &out[0]));
    EXPECT_EQ(out, packed);
  }
}

TEST(PendingRows, BlocksGoWithTheirRows) {
  PendingRows rows;
  constexpr uint32_t kRow = PendingRows::kBlockSize / 4;
  std::vector<PendingRows::Place> places(10);
  for (size_t i = 0; i < places.size(); ++i) {
    char* at = rows.Reserve(&places[i], kRow, i == 1);
    std::memset(at, static_cast<int>('a' + i), kRow);
  }
  EXPECT_EQ(rows.BlocksHeld(), 3u);  // 4 + 4 + 2 rows

  // The same size or less stays in place; more moves, the old bytes left
  // to their block.
  const char* first = rows.Bytes(places[0]);
  EXPECT_EQ(rows.Reserve(&places[0], kRow, false), first);
  EXPECT_EQ(rows.Reserve(&places[0], 10, false), first);
  EXPECT_EQ(places[0].size, 10u);
  char* moved = rows.Reserve(&places[0], kRow, false);
  EXPECT_NE(moved, first);
  std::memset(moved, 'A', kRow);
  EXPECT_EQ(rows.BlocksHeld(), 3u);

  // A block goes once every row in it has gone; the one taking new rows
  // stays.
  for (size_t i = 1; i < 4; ++i) rows.Release(&places[i]);
  EXPECT_EQ(rows.BlocksHeld(), 2u);
  for (size_t i = 4; i < 8; ++i) rows.Release(&places[i]);
  EXPECT_EQ(rows.BlocksHeld(), 1u);
  rows.Release(&places[4]);  // again: nothing
  EXPECT_EQ(rows.BlocksHeld(), 1u);
  for (size_t i = 8; i < 10; ++i)
    EXPECT_EQ(rows.Bytes(places[i])[kRow - 1], static_cast<char>('a' + i));
  EXPECT_EQ(rows.Bytes(places[0])[0], 'A');
  rows.Clear();
  EXPECT_EQ(rows.BlocksHeld(), 0u);
}

}  // namespace
}  // namespace vantry
