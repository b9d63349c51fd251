// The link pass and the category keys it matches against.
#include "transfer/link_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/recording_store.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

using PathId = CategoryEntryList::PathId;

TEST(CategoryKeys, PrefixesJoinWithBackslashesExceptAfterAnEmptyKey) {
  CategoryEntryList list;
  const PathId root = list.AddPath(CategoryEntryList::kNoPath, "");
  const PathId a = list.AddPath(root, "a");
  const PathId unnamed = list.AddPath(a, "");
  const PathId b = list.AddPath(unnamed, "b");
  const PathId named_root = list.AddPath(CategoryEntryList::kNoPath, "r");
  const PathId empty_child = list.AddPath(root, "");
  const struct {
    PathId path;
    std::string key;
  } cases[] = {{root, ""},    {a, "a"},          {unnamed, "a\\"},
               {b, "a\\\\b"}, {named_root, "r"}, {empty_child, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(list.Key(c.path), c.key);
    EXPECT_TRUE(list.KeyEquals(c.path, c.key));
    EXPECT_EQ(list.KeyHash(c.path), CategoryEntryList::HashKey(c.key));
    EXPECT_FALSE(list.KeyEquals(c.path, c.key + "\\"));
    EXPECT_FALSE(list.KeyEquals(c.path, "x" + c.key));
  }
}

class LinkPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCollectedLists(); }
  void TearDown() override { ClearCollectedLists(); }

  void AddCategory(PathId path, uint32_t n) {
    category_info r;
    std::memset(&r, 0, sizeof r);
    RecordingStore::SetCategoryIdentity(&r, n);
    g_categoryEntries.Append(path, r);
  }
  void AddItem(const std::string& key, uint32_t m) {
    item_info r;
    std::memset(&r, 0, sizeof r);
    RecordingStore::SetItemIdentity(&r, m);
    r.file_size = m;
    g_itemEntries.Append(key, r);
  }
  RecordingStore store;
};

TEST_F(LinkPassTest, NoItemsNoCalls) {
  AddCategory(g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "a"), 2);
  LinkItemsToCategories(store);
  EXPECT_TRUE(store.calls().empty());
}

// The index must give exactly what comparing every item with every category
// in list order gives.
TEST_F(LinkPassTest, SameCallsAsTheFullScan) {
  std::mt19937 rng(7);
  const char* names[] = {"a", "B", "", "\xC7\xE0", "a\\", "b"};
  std::vector<PathId> paths{
      g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "")};
  for (int i = 0; i < 200; ++i) {
    paths.push_back(g_categoryEntries.AddPath(paths[rng() % paths.size()],
                                              names[rng() % 6]));
  }
  for (uint32_t n = 0; n < 300; ++n)
    AddCategory(paths[rng() % paths.size()], n + 2);
  std::vector<std::string> item_keys;
  for (uint32_t m = 1; m <= 300; ++m) {
    std::string key = g_categoryEntries.Key(paths[rng() % paths.size()]);
    if (m % 5 == 0) key += "\\";
    if (m % 7 == 0) key = "A" + key;
    if (key.empty()) key = "none";
    item_keys.push_back(key);
    AddItem(key, m);
  }

  std::vector<std::pair<uint32_t, uint32_t>> want;  // (item, category)
  for (uint32_t m = 1; m <= item_keys.size(); ++m) {
    for (size_t i = 0; i < g_categoryEntries.size(); ++i) {
      if (g_categoryEntries.Key(g_categoryEntries.EntryPath(i)) ==
          item_keys[m - 1]) {
        category_info r;
        g_categoryEntries.GetRecord(i, &r);
        want.emplace_back(m, r.id);
      }
    }
  }
  ASSERT_FALSE(want.empty());

  LinkItemsToCategories(store);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const StoreCall& c : store.calls()) {
    ASSERT_EQ(c.op, "update_item_info");
    const item_info& r = c.item();
    uint32_t first_word;
    std::memcpy(&first_word, r.category_ref, 4);
    got.emplace_back(static_cast<uint32_t>(r.file_size), (first_word - 1) / 16);
    // Everything but the reference is the collected copy.
    item_info expected;
    std::memset(&expected, 0, sizeof expected);
    RecordingStore::SetItemIdentity(&expected,
                                    static_cast<uint32_t>(r.file_size));
    expected.file_size = r.file_size;
    std::memcpy(expected.category_ref, r.category_ref, sizeof r.category_ref);
    EXPECT_EQ(std::memcmp(&expected, &r, sizeof r), 0);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vantry
