// check's comparison engine on two stores made in memory: one table of
// changes made to the store's side, each with the differences it must tell;
// and the clear passwords of the items that differ wiped before their
// memory is freed.
#include "tools/store_comparison.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// While set, every block freed through operator delete is searched for it
// first (the test's replacement of the global operators below).
std::atomic<const char*> g_watched{nullptr};
std::atomic<int> g_watched_freed{0};

void Watch(void* block) {
  const char* watched = g_watched.load();
  if (!block || !watched) return;
  const std::string_view bytes(static_cast<const char*>(block),
                               ::malloc_usable_size(block));
  if (bytes.find(watched) != std::string_view::npos) ++g_watched_freed;
}

}  // namespace

// Plain malloc and free, so the search above sees every block the
// comparison frees (new[] and the sized and nothrow forms come here too).
void* operator new(size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  Watch(block);
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  Watch(block);
  std::free(block);
}

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

template <size_t N>
void SetText(uint32_t* length, char (&array)[N], std::string_view text) {
  std::memset(array, 0, N);
  std::memcpy(array, text.data(), text.size());
  *length = static_cast<uint32_t>(text.size());
}

struct MemoryItem {
  uint32_t category = 0, linked = 0;
  item_info record = {};
};

// A store as the store reader would give it: categories, then items.
struct MemoryStore {
  std::vector<std::pair<uint32_t, category_info>> categories;  // parent first
  std::vector<MemoryItem> items;

  category_info& Folder(uint32_t id) {
    for (auto& [parent, c] : categories)
      if (c.id == id) return c;
    throw std::out_of_range("no folder");
  }
  void AddFolder(uint32_t id, uint32_t parent, std::string_view name) {
    category_info c = {};
    c.id = id;
    SetText(&c.display_name_length, c.display_name, name);
    categories.push_back({parent, c});
  }
  void AddItem(uint32_t category, uint32_t linked, std::string_view name,
               uint64_t size) {
    MemoryItem item;
    item.category = category;
    item.linked = linked;
    SetText(&item.record.file_name_length, item.record.file_name, name);
    item.record.file_size = size;
    item.record.start_time = 39538.46390046296;  // 2008-03-31 11:08:01
    items.push_back(item);
  }
  RecordSource Source() const {
    return [this](const StoreVisitor& visitor) {
      for (const auto& [parent, c] : categories) visitor.category(parent, c);
      for (const MemoryItem& i : items)
        visitor.item(i.category, i.linked, i.record);
    };
  }
};

constexpr char kPassword[] = "pw-wiped-7f3a9c";

// The root with two folders, and three items: one in each, the one in B
// linked to A, one in the root with a password.
MemoryStore BaseStore() {
  MemoryStore s;
  s.AddFolder(1, 0, "root");
  s.AddFolder(2, 1, "A");
  s.AddFolder(3, 1, "B");
  s.AddItem(2, 0, "a.zip", 100);
  s.AddItem(3, 2, "b.zip", 200);
  s.AddItem(1, 0, "c.zip", 300);
  item_info& c = s.items[2].record;
  SetText(&c.password_length, c.password, kPassword);
  return s;
}

StoreComparison Compare(const MemoryStore& expected,
                        const MemoryStore& actual) {
  const RecordSource e = expected.Source(), a = actual.Source();
  return CompareSides(ReadSide(e), e, ReadSide(a), a, "old.xml");
}

TEST(StoreComparisonTest, TellsEachChangeByItsFolderOrItemAndField) {
  struct Case {
    const char* name;
    std::function<void(MemoryStore&)> change;  // made to the store's side
    std::vector<std::string> differences;
  } cases[] = {
      {"the same", [](MemoryStore&) {}, {}},
      {"a size",
       [](MemoryStore& s) { s.items[0].record.file_size = 101; },
       {"item 1 (a.zip): file_size 100 in old.xml, 101 in the store"}},
      {"a folder's name",
       [](MemoryStore& s) {
         category_info& a = s.Folder(2);
         SetText(&a.display_name_length, a.display_name, "X");
       },
       {"folder 1 (A): display_name \"A\" in old.xml, \"X\" in the store"}},
      {"a folder's parent",
       [](MemoryStore& s) { s.categories[2].first = 2; },
       {"folder 2 (B): under root in old.xml, under root\\A in the store"}},
      {"an item's folder",
       [](MemoryStore& s) { s.items[0].category = 3; },
       {"item 1 (a.zip): in folder root\\A in old.xml, in root\\B in the "
        "store"}},
      {"an item's folder missing",
       [](MemoryStore& s) { s.items[0].category = 99; },
       {"item 1 (a.zip): in folder root\\A in old.xml, in nothing in the "
        "store"}},
      {"a link gone",
       [](MemoryStore& s) { s.items[1].linked = 0; },
       {"item 2 (b.zip): linked to root\\A in old.xml, to nothing in the "
        "store"}},
      {"a password, never shown",
       [](MemoryStore& s) { s.items[2].record.password[0] = 'P'; },
       {"item 3 (c.zip): password (not shown) in old.xml, (not shown) in the "
        "store"}},
      {"a date",
       [](MemoryStore& s) { s.items[0].record.start_time = 0; },
       {"item 1 (a.zip): start_time 2008-03-31 11:08:01 "
        "(39538.463900462957) in old.xml, 0 in the store"}},
      {"control bytes in a name",
       [](MemoryStore& s) {
         item_info& r = s.items[0].record;
         SetText(&r.file_name_length, r.file_name, "\x1b[2Ja.zip");
       },
       {"item 1 (a.zip): file_name \"a.zip\" in old.xml, "
        "\"\\x1B[2Ja.zip\" in the store"}},
      {"an item fewer",
       [](MemoryStore& s) { s.items.pop_back(); },
       {"3 items in old.xml, 2 in the store"}},
      {"no folder at all, not even the root",
       [](MemoryStore& s) {
         s.categories.clear();
         s.items.clear();
       },
       {"2 folders in old.xml, 0 in the store",
        "3 items in old.xml, 0 in the store"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryStore expected = BaseStore();
    MemoryStore actual = BaseStore();
    c.change(actual);
    const StoreComparison result = Compare(expected, actual);
    EXPECT_EQ(result.differences, c.differences);
    EXPECT_EQ(result.folders, 2u);
    EXPECT_EQ(result.items, 3u);
    EXPECT_EQ(result.links, 1u);
  }
}

TEST(StoreComparisonTest, TellsTheFirstTenDifferences) {
  MemoryStore expected = BaseStore(), actual = BaseStore();
  for (int i = 0; i < 12; ++i) {
    expected.AddItem(1, 0, "n.zip", 1);
    actual.AddItem(1, 0, "n.zip", 2);
  }
  const StoreComparison result = Compare(expected, actual);
  ASSERT_EQ(result.differences.size(), kMaxReported);
  EXPECT_EQ(result.differences[0],
            "item 4 (n.zip): file_size 1 in old.xml, 2 in the store");
}

// The items that differ are read again whole, clear passwords and all: no
// copy may stay in freed memory.
TEST(StoreComparisonTest, PasswordsOfItemsThatDifferAreWipedBeforeFreeing) {
  const MemoryStore expected = BaseStore();
  MemoryStore actual = BaseStore();
  actual.items[2].record.file_size = 301;
  g_watched_freed = 0;
  g_watched = kPassword;
  const StoreComparison result = Compare(expected, actual);
  g_watched = nullptr;
  ASSERT_EQ(result.differences.size(), 1u);
  EXPECT_EQ(g_watched_freed, 0)
      << "blocks freed with the clear password in them";
}

#else
TEST(StoreComparisonTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }
#endif

}  // namespace
}  // namespace vantry
