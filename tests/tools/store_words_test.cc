// vantry-transfer's words where they used to be wrong or missing: a store a
// killed writer left mid-transaction (on writable and on read-only media),
// an old history that is too large or a link to nothing, a store without a
// root, a full $TMPDIR, and bytes that are not UTF-8 in a message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/wrapped_text.h"
#include "support/temp_file.h"
#include "tools/tool_process.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

namespace fs = std::filesystem;

const std::string kTool = VANTRY_TOOL_PATH;
const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";

ToolRun Tool(const std::vector<std::string>& args) {
  return RunProgram(kTool, args);
}

// A writer killed in the middle of a transaction too large for its cache:
// part of it is in the file, what it replaced is in the journal.
void KillWriterMidTransaction(const std::string& store, const char* sql) {
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
}

constexpr char kBigTransaction[] =
    "PRAGMA journal_mode=DELETE; PRAGMA cache_size=10; BEGIN;"
    " DELETE FROM items; CREATE TABLE pad(x); INSERT INTO pad WITH RECURSIVE"
    " c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<4000)"
    " SELECT randomblob(600) FROM c;";

// A first run killed before its commit leaves a file whose header is still
// zeros beside its journal: once rolled back it is an empty store, which
// the next run takes, not "not a database".
TEST(StoreWordsTest, KilledFirstRunLeavesAnEmptyStore) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  KillWriterMidTransaction(
      store,
      "PRAGMA page_size=16384; PRAGMA cache_size=10; BEGIN;"
      " CREATE TABLE pad(x); INSERT INTO pad WITH RECURSIVE c(i) AS"
      " (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<4000)"
      " SELECT randomblob(600) FROM c;");
  ASSERT_TRUE(fs::exists(store + "-journal"));
  ASSERT_EQ(ReadFileBytes(store).substr(0, 16), std::string(16, '\0'));
  ::chmod(store.c_str(), 0600);
  ::chmod((store + "-journal").c_str(), 0600);
  const ToolRun show = Tool({"show", store});
  EXPECT_EQ(show.status, 1);
  EXPECT_TRUE(Has(show.err, "h.db is not a history store (it is empty)"))
      << show.err;
  const ToolRun run = Tool({"run", dir.CopyIn(kSample, "old.xml"), store});
  EXPECT_EQ(run.status, 0) << run.err;
}

// On media that cannot be written, a store with an unfinished transaction
// is refused: read as it is, it would show part of the transaction.
TEST(StoreWordsTest, UnfinishedTransactionOnReadOnlyMediaIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a read-only mount";
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string folder = dir.Path("rw");
  fs::create_directory(folder);
  const std::string store = folder + "/h.db";
  ASSERT_EQ(Tool({"run", old, store}).status, 0);
  KillWriterMidTransaction(store, kBigTransaction);
  ASSERT_TRUE(fs::exists(store + "-journal"));
  ::chmod((store + "-journal").c_str(), 0600);
  const std::string view = dir.Path("ro");
  fs::create_directory(view);
  if (::mount(folder.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
              nullptr) != 0) {
    ::umount2(view.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot make a read-only mount here";
  }
  const ToolRun show = Tool({"show", view + "/h.db"});
  const ToolRun json = Tool({"show", "--json", view + "/h.db"});
  const ToolRun check = Tool({"check", old, view + "/h.db"});
  ::umount2(view.c_str(), MNT_DETACH);
  for (const ToolRun* r : {&show, &json, &check}) {
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->out, "");
    EXPECT_TRUE(Has(r->err, "the store " + view +
                                "/h.db has an unfinished transaction that "
                                "only a writable folder can roll back"))
        << r->err;
  }
  // Where the folder can be written the journal is rolled back: all there.
  const ToolRun whole = Tool({"check", old, store});
  EXPECT_EQ(whole.status, 0) << whole.err << whole.out;
}

// What is wrong with OLD, said as it is.
TEST(StoreWordsTest, OldHistoryThatCannotBeCarried) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", dir.CopyIn(kSample, "seed.xml"), store}).status, 0);
  const std::string huge = dir.Path("huge.xml");
  std::ofstream(huge).close();
  fs::resize_file(huge, 4294967296ull);  // sparse: 4 GiB
  fs::create_symlink(dir.Path("moved.xml"), dir.Path("link.xml"));
  struct Case {
    const char* name;
    std::string old;
    std::string words;
  } cases[] = {
      {"4 GiB", huge,
       "huge.xml has 4294967296 bytes: an old history can have at most "
       "4294967295 (4 GiB less one byte), the most the transfer reads"},
      {"a link to nothing", dir.Path("link.xml"),
       "link.xml is a symbolic link to " + dir.Path("moved.xml") +
           ", which does not exist"},
      {"bytes that are not UTF-8", dir.Path("\xE5\x8E\x86\xE5\x8F\xB2\xFF.xml"),
       "/\xE5\x8E\x86\xE5\x8F\xB2\\xFF.xml: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"run", "check"}) {
      const ToolRun r = Tool({command, c.old, store});
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Has(r.err, c.words)) << command << ": " << r.err;
    }
  }
  // The store was not touched.
  EXPECT_TRUE(Has(Tool({"show", store}).out, "40 items"));
}

// check of a store whose categories are gone says so, not a count wrapped
// around to 2^64 - 1.
TEST(StoreWordsTest, CheckOfAStoreWithoutCategories) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", old, store}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "DELETE FROM categories", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const ToolRun r = Tool({"check", old, store});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Has(r.out + r.err, "18446744073709551615"));
  EXPECT_TRUE(Has(r.err, "h.db has no root category")) << r.err;
}

// SQLite's temporary files (the sort of the index build after a large
// transfer) stay in memory, so a full $TMPDIR neither fails run nor is
// blamed on the store's disk; check's scratch store, which is in $TMPDIR,
// fails with its cause and path.
TEST(StoreWordsTest, FullTmpdir) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const std::string tmp = dir.Path("tmp");
  fs::create_directory(tmp);
  if (::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=256k,mode=1777") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  std::system(
      ("head -c 1m /dev/zero > '" + tmp + "/fill' 2>/dev/null").c_str());
  // Enough items that sorting their index would not fit SQLite's memory.
  std::string xml = "<Folder name=\"r\"><Folder name=\"a\">";
  const std::string item = "<Item><URL>" + Wrap("http://x/") + "</URL></Item>";
  for (int i = 0; i < 350000; ++i) xml += item;
  xml += "</Folder></Folder>";
  const std::string big = dir.Write("big.xml", xml);
  const std::string store = dir.Path("h.db");
  const std::string env = "TMPDIR=" + tmp;
  const ToolRun run =
      RunProgram("/usr/bin/env", {env, kTool, "run", big, store});
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string small = dir.Path("s.db");
  ASSERT_EQ(Tool({"run", old, small}).status, 0);
  const ToolRun check =
      RunProgram("/usr/bin/env", {env, kTool, "check", old, small});
  ::umount2(tmp.c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "1 folder, 350000 items")) << run.out;
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(
      Has(check.err, "into the scratch store " + tmp + "/vantry-check-"))
      << check.err;
  EXPECT_TRUE(Has(check.err, "/expected.db failed: the disk is full"))
      << check.err;
}

// A store busy for longer than the store waits, after a call that took
// its time before it reached the store: the message tells the wait, not
// the call's whole time.
TEST(StoreWordsTest, BusyStoreTellsTheWaitNotTheCallsTime) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", old, store}).status, 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    (void)!::write(ready[1], "w", 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const ToolRun r = Tool(
      {"run", "--no-backup", "--library", VANTRY_SLOW_LIBRARY, old, store});
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      Has(r.err, "another process is reading or writing it (waited 5 s)"))
      << r.err;
}

#else

TEST(StoreWordsTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }

#endif

}  // namespace
}  // namespace vantry
