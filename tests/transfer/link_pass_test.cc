// The link pass and the category keys it matches against.
#include "transfer/link_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/recording_store.h"
#include "transfer/category_index.h"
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

// Against the rule stated plainly: every item whose key equals some folder
// keys is sent once, with the last such folder's identity. Names with
// backslashes make equal keys of differently shaped paths.
TEST_F(LinkPassTest, EachMatchingItemOnceWithTheLastMatch) {
  std::mt19937 rng(7);
  const char* names[] = {"a", "B", "", "\xC7\xE0", "a\\", "b", "\\b"};
  std::vector<PathId> paths{
      g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "")};
  for (int i = 0; i < 200; ++i) {
    paths.push_back(g_categoryEntries.AddPath(paths[rng() % paths.size()],
                                              names[rng() % 7]));
  }
  for (PathId a : paths) {
    for (PathId b : paths) {
      ASSERT_EQ(g_categoryEntries.SameKey(a, b),
                g_categoryEntries.Key(a) == g_categoryEntries.Key(b))
          << g_categoryEntries.Key(a) << " / " << g_categoryEntries.Key(b);
    }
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
  size_t multiple = 0;
  for (uint32_t m = 1; m <= item_keys.size(); ++m) {
    uint32_t last = 0;
    size_t matches = 0;
    for (size_t i = 0; i < g_categoryEntries.size(); ++i) {
      if (g_categoryEntries.Key(g_categoryEntries.EntryPath(i)) ==
          item_keys[m - 1]) {
        category_info r;
        g_categoryEntries.GetRecord(i, &r);
        last = r.id;
        ++matches;
      }
    }
    if (matches > 0) want.emplace_back(m, last);
    if (matches > 1) ++multiple;
  }
  ASSERT_GT(multiple, 10u);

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

// The case that used to cost N x N updates: N same-named siblings and N
// items naming them.
TEST_F(LinkPassTest, ManySameNamedFoldersGiveOneUpdatePerItem) {
  const PathId root =
      g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "r");
  for (uint32_t n = 2; n < 2002; ++n) {
    AddCategory(g_categoryEntries.AddPath(root, "dup"), n);
  }
  AddCategory(root, 1);
  for (uint32_t m = 1; m <= 2000; ++m) AddItem("r\\dup", m);
  AddItem("r", 2001);
  LinkItemsToCategories(store);
  ASSERT_EQ(store.calls().size(), 2001u);
  for (uint32_t m = 1; m <= 2001; ++m) {
    const item_info& r = store.calls()[m - 1].item();
    EXPECT_EQ(uint64_t{r.file_size}, m);  // a copy: the record is packed
    category_info want;
    std::memset(&want, 0, sizeof want);
    RecordingStore::SetCategoryIdentity(&want, m <= 2000 ? 2001 : 1);
    EXPECT_EQ(std::memcmp(r.category_ref, want.identity, 24), 0);
  }
}

// A folder count at a power of two fills a table of one slot per folder,
// and then the probe for a key that no folder has never ends: the table
// holds at least two slots per folder, whatever the count.
TEST_F(LinkPassTest, TheKeyTableHasTwoSlotsPerFolder) {
  const PathId root =
      g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "r");
  uint32_t n = 0;
  for (const size_t folders :
       {size_t{0}, size_t{1}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
        size_t{17}, size_t{32}, size_t{64}, size_t{100}, size_t{1024}}) {
    while (g_categoryEntries.size() < folders) {
      AddCategory(g_categoryEntries.AddPath(root, "f" + std::to_string(n)),
                  n + 2);
      ++n;
    }
    const CategoryIndex index(g_categoryEntries);
    const size_t slots = index.SlotCount();
    SCOPED_TRACE(folders);
    ASSERT_GE(slots, 2 * folders);  // else the look-up below never ends
    EXPECT_GE(slots, 16u);
    EXPECT_EQ(slots & (slots - 1), 0u);  // the probe wraps with a mask
    EXPECT_EQ(index.Find("none"), nullptr);
  }
}

// The same through the whole link pass: exactly 16, 32 and 64 folders of
// distinct paths, the root's included, and items whose keys name none.
TEST_F(LinkPassTest, AnUnmatchedKeyBesideAPowerOfTwoFoldersGetsNoCall) {
  for (const uint32_t folders : {16u, 32u, 64u}) {
    SCOPED_TRACE(folders);
    ClearCollectedLists();
    const PathId root =
        g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "r");
    for (uint32_t n = 2; n <= folders; ++n) {
      AddCategory(g_categoryEntries.AddPath(root, "f" + std::to_string(n)), n);
    }
    AddCategory(root, 1);
    ASSERT_EQ(g_categoryEntries.size(), folders);
    AddItem("r\\f2", 1);
    AddItem("r\\nowhere", 2);
    AddItem("r\\f3", 3);
    AddItem("r", 4);
    RecordingStore linked;
    LinkItemsToCategories(linked);
    ASSERT_EQ(linked.calls().size(), 3u);
    EXPECT_EQ(uint64_t{linked.calls()[0].item().file_size}, 1u);
    EXPECT_EQ(uint64_t{linked.calls()[1].item().file_size}, 3u);
    EXPECT_EQ(uint64_t{linked.calls()[2].item().file_size}, 4u);
  }
}

// The pass reads every entry into one frame copy, which the store may
// write into anywhere: each record sent is still the kept copy with the
// folder's reference, whatever the store wrote into the one before (in the
// kept items' fields, in room no item uses, at the end) and whether or not
// the entries between were sent.
class ScribblingLinkStore : public RecordingStore {
 public:
  int32_t update_item_info(item_info* record) override {
    const int32_t result = RecordingStore::update_item_info(record);
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    ++m_sends;
    for (const size_t at : {size_t{40}, size_t{3000} + m_sends, size_t{9000},
                            sizeof *record - 1}) {
      bytes[at] = static_cast<uint8_t>(0xA0 + m_sends);
    }
    return result;
  }

 private:
  size_t m_sends = 0;
};

TEST_F(LinkPassTest, EachSendIsTheKeptCopyWhateverTheStoreWroteBefore) {
  const PathId root =
      g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "r");
  AddCategory(g_categoryEntries.AddPath(root, "a"), 2);
  std::vector<item_info> kept;
  for (uint32_t m = 1; m <= 40; ++m) {
    item_info r;
    std::memset(&r, 0, sizeof r);
    RecordingStore::SetItemIdentity(&r, m);
    r.file_size = m;
    const std::string url(m * 7 % 300, static_cast<char>('a' + m % 26));
    CopyCountedText(&r.url_length, r.url, url);
    if (m % 3 == 0) {
      CopyCountedText(&r.comment_length, r.comment, std::string(m * 50, 'c'));
    }
    g_itemEntries.Append(m % 4 == 0 ? "r\\none" : "r\\a", r);
    if (m % 4 != 0) kept.push_back(r);
  }
  ScribblingLinkStore scribbling;
  LinkItemsToCategories(scribbling);
  ASSERT_EQ(scribbling.calls().size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    item_info want = kept[i];
    category_info folder;
    std::memset(&folder, 0, sizeof folder);
    RecordingStore::SetCategoryIdentity(&folder, 2);
    std::memcpy(want.category_ref, folder.identity, sizeof want.category_ref);
    EXPECT_EQ(std::memcmp(&want, &scribbling.calls()[i].item(), sizeof want),
              0);
  }
}

}  // namespace
}  // namespace vantry
