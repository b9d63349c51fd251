// A store that fails at every step of a real transfer: thrown at each call
// in turn of the sample history's transfer, a failing get_root_info, and
// store locations that cannot be a store. Every path must end in -1 with the
// catch-all's calls, and the SQLite store must keep exactly what it had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/history_store.h"
#include "support/forwarding_store.h"
#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/sqlite_store.h"
#include "vantry_manage/store_reader.h"

namespace vantry {
namespace {

// The sample history, copied once for this process: the transfer reads its
// file exclusively, so a file that other tests read at the same time would
// now and then fail to load.
const std::string& SamplePath() {
  static TempDir dir;
  static const std::string path =
      dir.Write("old_history.xml",
                ReadFileBytes(VANTRY_SOURCE_DIR "/examples/old_history.xml"));
  return path;
}

// The calls a transfer ends with when call k (1-based) of the clean run
// throws: those before it, then the handler's (init again when init itself
// threw), never flush_to_disk after the throw.
std::vector<std::string> HandlerCalls(const std::vector<std::string>& clean,
                                      size_t k) {
  std::vector<std::string> want(clean.begin(), clean.begin() + (k - 1));
  if (k == 1) want.push_back(clean[0]);
  want.push_back("create_default_content");
  want.push_back("uninit");
  return want;
}

TEST(StoreFaults, ThrowAtEveryCallOfTheSampleHistory) {
  RecordingStore clean_store;
  ASSERT_EQ(RunTransfer(clean_store, SamplePath().c_str(), "db"), 0);
  const std::vector<std::string> clean = clean_store.Ops();
  ASSERT_GT(clean.size(), 100u);  // the sample is a real history
  ASSERT_EQ(clean.back(), "uninit");
  RecordProperty("positions", static_cast<int>(clean.size()));

  for (size_t k = 1; k <= clean.size(); ++k) {
    SCOPED_TRACE("throw at call " + std::to_string(k) + " " + clean[k - 1]);
    RecordingStore store;
    store.ThrowOnCall(k);
    EXPECT_EQ(RunTransfer(store, SamplePath().c_str(), "db"), -1);
    EXPECT_EQ(store.Ops(), HandlerCalls(clean, k));
  }
  ClearCollectedLists();
}

TEST(StoreFaults, RootInfoFailureTouchesNothing) {
  for (int32_t code : {1, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(code);
    RecordingStore store;
    store.FailGetRootInfo(code);
    EXPECT_EQ(RunTransfer(store, SamplePath().c_str(), "db"), -1);
    EXPECT_EQ(store.Ops(),
              (std::vector<std::string>{"init(2)", "get_root_info", "uninit"}));
    EXPECT_TRUE(g_categoryEntries.empty());
    EXPECT_TRUE(g_itemEntries.empty());
  }
}

// Forwards to a store, names every call in calls, and throws as a store
// error would on call n (1-based; 0: never).
class ThrowingStore final : public ForwardingStore {
 public:
  ThrowingStore(HistoryStore& inner, size_t n)
      : ForwardingStore(inner), m_throwOn(n) {}

  std::vector<std::string> calls;

 private:
  void Before(const char* op) override {
    if (calls.size() + 1 == m_throwOn) {
      m_throwOn = 0;
      throw std::runtime_error("injected store fault");
    }
    calls.emplace_back(op);
  }

  size_t m_throwOn;
};

struct StoreCounts {
  size_t categories = 0;
  size_t items = 0;
};

StoreCounts Count(const std::string& path) {
  StoreCounts n;
  StoreVisitor v;
  v.category = [&](uint32_t, const category_info&) { ++n.categories; };
  v.item = [&](uint32_t, uint32_t, const item_info&) { ++n.items; };
  ReadStore(path, v);
  return n;
}

// Starting from a store with passwords (and so a key file) and from one
// without: a failed run leaves the database and the key as they were, and
// makes no key where there was none.
TEST(StoreFaults, SqliteStoreKeepsItsBytesWhateverCallThrows) {
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "store with a key" : "store without a key");
    TempDir dir;
    const std::string db = dir.Path("history.db");
    const std::string first = dir.Write(
        "first.xml",
        std::string("<Folder name=\"r\"><Folder name=\"a\"><Item><URL>"
                    "QUF4Wlo=</URL>") +
            (with_key ? "<PASSWORD>QUFwd1pa</PASSWORD>" : "") +
            "</Item></Folder></Folder>");
    {
      SqliteStore store;
      ASSERT_EQ(RunTransfer(store, first.c_str(), db.c_str()), 0);
    }
    const std::string db_before = ReadFileBytes(db);
    const std::string key_before = ReadFileBytes(db + ".key");
    ASSERT_FALSE(db_before.empty());
    ASSERT_EQ(std::filesystem::exists(db + ".key"), with_key);

    // The sample's clean run on a copy, for the calls and the content.
    const std::string copy = dir.Path("copy.db");
    std::filesystem::copy_file(db, copy);
    if (with_key) std::filesystem::copy_file(db + ".key", copy + ".key");
    std::vector<std::string> clean;
    {
      SqliteStore inner;
      ThrowingStore store(inner, 0);
      ASSERT_EQ(RunTransfer(store, SamplePath().c_str(), copy.c_str()), 0);
      clean = store.calls;
    }
    const StoreCounts full = Count(copy);
    ASSERT_GT(full.items, 10u);
    ASSERT_TRUE(std::filesystem::exists(copy + ".key"));  // the sample has one
    RecordProperty("positions", static_cast<int>(clean.size()));

    for (size_t k = 1; k <= clean.size(); ++k) {
      SCOPED_TRACE("throw at call " + std::to_string(k) + " " + clean[k - 1]);
      SqliteStore inner;
      ThrowingStore store(inner, k);
      EXPECT_EQ(RunTransfer(store, SamplePath().c_str(), db.c_str()), -1);
      EXPECT_EQ(store.calls, HandlerCalls(clean, k));
      EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
      EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
      if (clean[k - 1] == "uninit") {
        // Thrown after the flush: the new content is on disk, whole.
        const StoreCounts got = Count(db);
        EXPECT_EQ(got.categories, full.categories);
        EXPECT_EQ(got.items, full.items);
        EXPECT_TRUE(std::filesystem::exists(db + ".key"));
      } else {
        ASSERT_EQ(ReadFileBytes(db), db_before);
        ASSERT_EQ(std::filesystem::exists(db + ".key"), with_key);
        ASSERT_EQ(ReadFileBytes(db + ".key"), key_before);
      }
    }
  }
  ClearCollectedLists();
}

// Locations that cannot hold a store: init fails, get_root_info fails, the
// transfer ends with uninit and -1, and whatever was there is unchanged.
TEST(StoreFaults, LocationsThatAreNoStore) {
  TempDir dir;
  const std::string history =
      dir.Write("old.xml",
                "<Folder name=\"r\"><Item><URL>QUF4Wlo=</URL></Item></Folder>");
  std::filesystem::create_directory(dir.Path("adir"));
  const std::string locked = dir.Path("locked");
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0500);

  struct Case {
    std::string location;
    std::string bytes;  // written first unless empty
  };
  std::vector<Case> cases = {
      {dir.Path("adir"), ""},
      {dir.Path("garbage.db"), std::string(70000, '\xA5')},
      {dir.Path("text.db"), history},
      {dir.Path("truncated.db"), "SQLite format 3"},
      {dir.Path("old.xml") + "/h.db", ""},  // below a file
      {"/proc/vantry-history.db", ""},      // no one may create it
      {"", ""},
  };
  if (::geteuid() != 0) cases.push_back({locked + "/h.db", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    if (!c.bytes.empty()) {
      dir.Write(std::filesystem::path(c.location).filename().string(), c.bytes);
    }
    const std::string before = ReadFileBytes(c.location);
    SqliteStore inner;
    ThrowingStore store(inner, 0);
    EXPECT_EQ(RunTransfer(store, history.c_str(), c.location.c_str()), -1);
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"init", "get_root_info", "uninit"}));
    EXPECT_EQ(ReadFileBytes(c.location), before);
    EXPECT_FALSE(std::filesystem::exists(c.location + ".key"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(locked));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("adir")));
}

}  // namespace
}  // namespace vantry
