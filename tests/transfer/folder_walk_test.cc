// The folder walk on shapes that the fixtures do not cover: deep nesting.
#include "transfer/folder_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/wrapped_text.h"
#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "transfer/tree_transfer.h"

namespace vantry {
namespace {

// Counts calls and keeps nothing, for walks too large to record.
class CountingStore : public RecordingStore {
 public:
  int32_t add_category_to_category(uint32_t, category_info* fresh) override {
    SetCategoryIdentity(fresh, next++);
    ++adds;
    return 0;
  }
  int32_t update_category_info(category_info*) override {
    ++updates;
    return 0;
  }
  int32_t flush_to_disk() override {
    ++flushes;
    return 0;
  }
  uint32_t next = 2;
  size_t adds = 0;
  size_t updates = 0;
  size_t flushes = 0;
};

// Gives every new folder an internal name of its own (the walk leaves it
// as the store gave it for names it does not map) and checks that every
// folder comes to its update with its own identity and internal name, its
// name and the path "p" followed by its depth (the root's is 0).
class PathCheckingStore : public CountingStore {
 public:
  int32_t add_category_to_category(uint32_t parent,
                                   category_info* fresh) override {
    CountingStore::add_category_to_category(parent, fresh);
    const std::string internal = "s" + std::to_string(fresh->id);
    CopyCountedText(&fresh->internal_name_length, fresh->internal_name,
                    internal);
    return 0;
  }
  int32_t update_category_info(category_info* r) override {
    ++updates;
    const std::string want = "p" + std::to_string(r->id - 1);
    const std::string internal =
        r->id == 1 ? std::string() : "s" + std::to_string(r->id);
    category_info identity;
    SetCategoryIdentity(&identity, r->id);
    const bool ok =
        std::string(r->path, r->path_length) == want &&
        std::string(r->display_name, r->display_name_length) == "f" &&
        std::string(r->internal_name, r->internal_name_length) == internal &&
        std::memcmp(r->identity, identity.identity, 24) == 0;
    if (!ok) ++wrong;
    return 0;
  }
  size_t wrong = 0;
};

std::string Nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<Folder name=\"f\">";
  for (size_t i = 0; i < depth; ++i) text += "</Folder>";
  return text;
}

// The walk keeps no per-level state on the thread's stack; on a 1 MB
// Windows stack a recursive walk would overflow long before this depth.
TEST(FolderWalk, TenThousandNestedFoldersTransferCompletely) {
  TempDir dir;
  const std::string path = dir.Write("deep.xml", Nested(10001));
  CountingStore store;
  ASSERT_EQ(RunTransfer(store, path.c_str(), "s"), 0);
  EXPECT_EQ(store.adds, 10000u);
  EXPECT_EQ(store.updates, 10001u);
  EXPECT_EQ(store.flushes, 1u);
  ASSERT_EQ(g_categoryEntries.size(), 10001u);
  // Post-order: the deepest folder first, with the longest key.
  category_info first;
  g_categoryEntries.GetRecord(0, &first);
  EXPECT_EQ(first.id, 10001u);
  std::string key = "f";
  for (int i = 0; i < 10000; ++i) key += "\\f";
  EXPECT_EQ(g_categoryEntries.Key(g_categoryEntries.EntryPath(0)), key);
}

// One past the depth that used to end the walk in the handler. Every level
// gets its own PATH after its child, so each parked record must come back
// exactly as it was left for its update.
TEST(FolderWalk, NestingPastAHundredThousandTransfersWhole) {
  constexpr size_t kDepth = 100001;
  std::string text;
  for (size_t i = 0; i < kDepth; ++i) text += "<Folder name=\"f\">";
  for (size_t i = 0; i < kDepth; ++i) {
    text += "<PATH>" + Wrap("p" + std::to_string(kDepth - 1 - i)) +
            "</PATH></Folder>";
  }
  TempDir dir;
  const std::string path = dir.Write("deeper.xml", text);
  PathCheckingStore store;
  ASSERT_EQ(RunTransfer(store, path.c_str(), "s"), 0);
  EXPECT_EQ(store.adds, kDepth - 1);
  EXPECT_EQ(store.updates, kDepth);
  EXPECT_EQ(store.wrong, 0u);
  EXPECT_EQ(store.flushes, 1u);
  EXPECT_EQ(store.Ops().back(), "uninit");
}

// Every item record reaches add_item_to_category all zero, also after an
// item kept for the link pass, whose bytes the store wrote into, and one
// that was not kept; and the kept copies hold what the store wrote. The
// store writes at places of its own for each item, and the kept items have
// shapes of their own, so no item's bytes clear another's.
class ScribblingItemStore : public CountingStore {
 public:
  int32_t add_item_to_category(uint32_t, item_info* fresh) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(fresh);
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof *fresh; ++i) {
      if (bytes[i] != 0) ++nonZero;
    }
    dirty.push_back(nonZero);
    SetItemIdentity(fresh, ++items);
    return 0;
  }
  int32_t update_item_info(item_info* record) override {
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    // Scattered writes: inside fields we fill, in unused room, the end.
    for (const size_t at :
         {size_t{0}, size_t{33} + items, size_t{2000} + 7 * items,
          size_t{9000} - items, sizeof *record - 1}) {
      bytes[at] = static_cast<uint8_t>(0x40 + items);
    }
    record->store_private[3] = 0x77;
    return 0;
  }
  std::vector<size_t> dirty;  // the non-zero bytes each new record had
  uint32_t items = 0;
};

TEST(FolderWalk, EveryItemRecordStartsZeroWhateverTheStoreWrote) {
  const std::string cat = "<CAT>" + Wrap("f") + "</CAT>";
  const std::string kept =
      "<Item>" + cat + "<URL>" + Wrap("http://a/b") + "</URL></Item>";
  const std::string keptLong =
      "<Item><URL>" + Wrap("http://a/" + std::string(700, 'u')) +
      "</URL><COMMENT>" + Wrap(std::string(300, 'c')) + "</COMMENT>" + cat +
      "<FILEPATH>" + Wrap("C:\\d\\f.zip") + "</FILEPATH><FILESIZE>" +
      Wrap("12345") + "</FILESIZE></Item>";
  const std::string keptBare = "<Item>" + cat + "</Item>";
  const std::string plain =
      "<Item><COMMENT>" + Wrap("note") + "</COMMENT></Item>";
  TempDir dir;
  const std::string path = dir.Write(
      "items.xml", "<Folder name=\"f\">" + kept + keptLong + plain + kept +
                       keptBare + "<Folder name=\"g\">" + keptLong +
                       "</Folder>" + plain + kept + plain + keptLong +
                       keptBare + keptBare + plain + "</Folder>");
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "stream");
    ClearCollectedLists();
    ScribblingItemStore store;
    ASSERT_EQ(tree ? RunTreeTransfer(store, path.c_str(), "s")
                   : RunTransfer(store, path.c_str(), "s"),
              0);
    EXPECT_EQ(store.items, 13u);
    EXPECT_EQ(store.dirty, std::vector<size_t>(13, 0));
    ASSERT_EQ(g_itemEntries.size(), 9u);
    item_info copy;
    g_itemEntries.Get(8, &copy);
    EXPECT_EQ(uint8_t{copy.store_private[3]}, 0x77);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&copy)[sizeof copy - 1],
              0x40 + 12);
  }
  ClearCollectedLists();
}

}  // namespace
}  // namespace vantry
