// The slips that could lose a store, through the built tool: an old history
// that is the store itself or one of its files, two commands into one store
// at once, a run killed while it holds the store, Ctrl-C or SIGTERM in the
// backup, in check and in restore, a failed run and the older backup, and
// restore with what a crash left beside the store. A preloaded library
// stops the tool at its first sync, so each of these moments is met every
// time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

#if defined(VANTRY_TOOL_PATH) && defined(VANTRY_PAUSE_AT_SYNC)

namespace fs = std::filesystem;

const std::string kTool = VANTRY_TOOL_PATH;
const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";

ToolRun Tool(const std::vector<std::string>& args,
             const std::string& cwd = "") {
  return RunProgram(kTool, args, cwd);
}

// The names in folder that start with prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder,
                                           const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// The tool started with the pausing library preloaded and its stderr in
// err_path, once it has stopped itself at its first sync. Extra variables
// come in env ("NAME=value").
class PausedTool {
 public:
  PausedTool(const std::vector<std::string>& args, const std::string& err_path,
             const std::vector<std::string>& env = {})
      : m_errPath(err_path) {
    std::vector<std::string> argv_text = {kTool};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    m_pid = ::fork();
    if (m_pid == 0) {
      const int out = ::open("/dev/null", O_WRONLY);
      const int err =
          ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        ::_exit(127);
      ::setenv("LD_PRELOAD", VANTRY_PAUSE_AT_SYNC, 1);
      // Under AddressSanitizer its runtime would have to come first.
      const char* asan = std::getenv("ASAN_OPTIONS");
      ::setenv("ASAN_OPTIONS",
               ((asan ? std::string(asan) + ":" : std::string()) +
                "verify_asan_link_order=0")
                   .c_str(),
               1);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (std::string& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(kTool.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(m_pid, &status, WUNTRACED) < 0) {
    }
    m_stopped = WIFSTOPPED(status);
    if (!m_stopped) m_pid = -1;  // it ended without a sync
  }
  ~PausedTool() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::kill(m_pid, SIGCONT);
      Wait();
    }
  }

  bool stopped() const { return m_stopped; }
  int pid() const { return m_pid; }
  // Sends signal, lets it go on, and waits: the raw wait status.
  int SignalAndWait(int signal_number) {
    ::kill(m_pid, signal_number);
    ::kill(m_pid, SIGCONT);
    return Wait();
  }
  std::string err() const { return ReadFileBytes(m_errPath); }

 private:
  int Wait() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
    }
    m_pid = -1;
    return status;
  }

  std::string m_errPath;
  int m_pid = -1;
  bool m_stopped = false;
};

// A store that holds the sample's 40 items, and the sample beside it.
struct StoreWithItems {
  TempDir dir;
  std::string old = dir.CopyIn(kSample, "old.xml");
  std::string store = dir.Path("h.db");
  StoreWithItems() { EXPECT_EQ(Tool({"run", old, store}).status, 0); }
  bool HoldsTheSample() const {
    return Tool({"check", old, store}).status == 0;
  }
};

TEST(GuardTest, OldThatIsTheStoreOrOneOfItsFilesIsRefused) {
  StoreWithItems s;
  fs::copy_file(s.store, s.dir.Path("h.db.bak"));
  fs::create_hard_link(s.store, s.dir.Path("link.db"));
  fs::create_symlink(s.store, s.dir.Path("sym.xml"));
  {
    SqliteDb other(s.dir.Path("other.db"),
                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    other.Exec("CREATE TABLE t(x)");
  }
  struct Case {
    std::vector<std::string> args;  // run in the store's folder
    const char* err;
  } cases[] = {
      // The store given as the only argument: STORE is history.db then.
      {{"history.db"}, "history.db and history.db are the same file"},
      {{"h.db", "h.db"}, "h.db and h.db are the same file"},
      {{"link.db", "h.db"}, "link.db and h.db are the same file"},
      {{"sym.xml", "h.db"}, "sym.xml and h.db are the same file"},
      {{"h.db.key", "h.db"}, "h.db.key is the key file of the store h.db"},
      {{"h.db.bak", "h.db"}, "h.db.bak is the backup of the store h.db"},
      {{"other.db", "h.db"}, "other.db is a SQLite database"},
      {{"./h.db.bak", "./h.db"}, "is the backup of the store ./h.db"},
  };
  fs::copy_file(s.store, s.dir.Path("history.db"));
  fs::copy_file(s.store + ".key", s.dir.Path("history.db.key"));
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    const ToolRun r = Tool(args, s.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(s.HoldsTheSample());
  EXPECT_EQ(Tool({"check", s.old, s.dir.Path("history.db")}).status, 0);
  EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.lock").empty());
}

// A store of one item is a store that holds items: it is saved first.
TEST(GuardTest, StoreOfOneItemIsBackedUp) {
  TempDir dir;
  const std::string one =
      dir.Write("one.xml", "<F><Folder><Item/></Folder></F>");
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", one, store}).status, 0);
  const ToolRun r = Tool({"run", dir.CopyIn(kSample, "old.xml"), store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "h.db held 1 item: saved as " + store + ".bak"))
      << r.out;
  fs::copy_file(store + ".key", store + ".bak.key");
  EXPECT_EQ(Tool({"check", one, store + ".bak"}).status, 0);
}

// check compares with what a missing OLD gives only when told to.
TEST(GuardTest, CheckOfAMissingOldNeedsAllowMissing) {
  StoreWithItems s;
  ToolRun r = Tool({"check", s.dir.Path("typo.xml"), s.store});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "typo.xml: no such file")) << r.err;
  EXPECT_EQ(r.out, "");
  r = Tool({"check", "--allow-missing", s.dir.Path("typo.xml"), s.store});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "does not hold what")) << r.out;

  const std::string fresh = s.dir.Path("fresh.db");
  ASSERT_EQ(
      Tool({"run", "--allow-missing", s.dir.Path("none.xml"), fresh}).status,
      0);
  r = Tool({"check", "--allow-missing", s.dir.Path("none.xml"), fresh});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Tool({"check", s.dir.Path("none.xml"), fresh}).status, 1);
}

TEST(GuardTest, SecondRunIntoTheStoreFailsNamingTheFirst) {
  StoreWithItems s;
  const std::string other = s.dir.Write("one.xml", "<F><Item/></F>");
  {
    PausedTool first({"run", other, s.store}, s.dir.Path("first.err"));
    ASSERT_TRUE(first.stopped());
    // The first holds the store, in the middle of its backup.
    const ToolRun second = Tool({"run", s.old, s.store});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(Has(second.err, "the store " + s.store +
                                    " is in use by another vantry-transfer "
                                    "(process " +
                                    std::to_string(first.pid()) + ", "))
        << second.err;
    EXPECT_EQ(second.out, "");
    const int status = first.SignalAndWait(SIGCONT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.err();
  }
  // The first run's content, and the second never made a backup of it.
  EXPECT_TRUE(Has(Tool({"show", s.store}).out,
                  "0 folders, 1 item, 0 linked to a category\n"));
  fs::copy_file(s.store + ".key", s.store + ".bak.key");
  EXPECT_EQ(Tool({"check", s.old, s.store + ".bak"}).status, 0);
  EXPECT_FALSE(fs::exists(s.store + ".lock"));

  // A lock held by some other process that wrote no id is named as such.
  const int fd = ::open((s.store + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const ToolRun r = Tool({"run", s.old, s.store});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "a process that has not said its id")) << r.err;
}

TEST(GuardTest, KilledRunsLeftoversAreRemovedAndItsLockTakenOver) {
  StoreWithItems s;
  // A name a user gave, which looks a little like ours: kept.
  s.dir.Write("h.db.bak.backup", "mine");
  {
    PausedTool run({"run", s.dir.Write("one.xml", "<F><Item/></F>"), s.store},
                   s.dir.Path("run.err"));
    ASSERT_TRUE(run.stopped());
    const int status = run.SignalAndWait(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  // What the killed run had made in its backup, and its lock file.
  const std::vector<std::string> left =
      NamesStartingWith(s.dir.path(), "h.db.bak.");
  EXPECT_GE(left.size(), 2u);  // the temporary backup and its journal
  EXPECT_TRUE(fs::exists(s.store + ".lock"));

  const ToolRun r = Tool({"run", s.old, s.store});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& name : left) {
    if (name == "h.db.bak.backup") continue;
    EXPECT_TRUE(Has(r.err, "removed " + s.dir.Path(name) +
                               ", left behind by an earlier command that "
                               "was killed"))
        << r.err;
  }
  EXPECT_EQ(NamesStartingWith(s.dir.path(), "h.db.bak."),
            std::vector<std::string>{"h.db.bak.backup"});
  EXPECT_FALSE(fs::exists(s.store + ".lock"));
  EXPECT_TRUE(s.HoldsTheSample());
}

TEST(GuardTest, InterruptInTheBackupRemovesWhatItMade) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    StoreWithItems s;
    s.dir.Write("h.db.bak", "an older backup");
    PausedTool run({"run", s.dir.Write("one.xml", "<F><Item/></F>"), s.store},
                   s.dir.Path("run.err"));
    ASSERT_TRUE(run.stopped());
    ASSERT_GE(NamesStartingWith(s.dir.path(), "h.db.bak.").size(), 1u);
    const int status = run.SignalAndWait(signal_number);
    // Dead of the signal itself: a shell shows 130 or 143.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_EQ(run.err(), "vantry-transfer: interrupted: " + s.store +
                             " was not changed; the unfinished backup was "
                             "removed (the older " +
                             s.store + ".bak is kept)\n");
    EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.bak.").empty());
    EXPECT_FALSE(fs::exists(s.store + ".lock"));
    EXPECT_EQ(ReadFileBytes(s.store + ".bak"), "an older backup");
    EXPECT_TRUE(s.HoldsTheSample());
  }
}

TEST(GuardTest, InterruptInTheTransferSaysWhatTheStoreHolds) {
  TempDir dir;
  PausedTool run({"run", dir.CopyIn(kSample, "old.xml"), dir.Path("h.db")},
                 dir.Path("run.err"));
  ASSERT_TRUE(run.stopped());
  const int status = run.SignalAndWait(SIGINT);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(
      Has(run.err(), "vantry-transfer: interrupted: the transfer into " +
                         dir.Path("h.db") + " was stopped;"))
      << run.err();
  EXPECT_FALSE(fs::exists(dir.Path("h.db.lock")));
}

TEST(GuardTest, InterruptInCheckRemovesTheScratchStore) {
  StoreWithItems s;
  const std::string tmp = s.dir.Path("tmp");
  fs::create_directory(tmp);
  {
    PausedTool check({"check", s.old, s.store}, s.dir.Path("check.err"),
                     {"TMPDIR=" + tmp});
    ASSERT_TRUE(check.stopped());
    ASSERT_EQ(NamesStartingWith(tmp, "vantry-check-").size(), 1u);
    const int status = check.SignalAndWait(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(check.err(), "vantry-transfer: interrupted: " + s.store +
                               " was only read; the scratch store was "
                               "removed\n");
    EXPECT_TRUE(fs::is_empty(tmp));
  }

  // What a killed check left goes with the next check; a folder whose
  // check is alive (it holds the folder's lock) stays.
  {
    PausedTool check({"check", s.old, s.store}, s.dir.Path("check.err"),
                     {"TMPDIR=" + tmp});
    ASSERT_TRUE(check.stopped());
    check.SignalAndWait(SIGKILL);
  }
  const std::vector<std::string> killed = NamesStartingWith(tmp, "vantry-");
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_FALSE(fs::is_empty(tmp + "/" + killed[0]));
  fs::create_directory(tmp + "/vantry-check-Live01");
  const int live = ::open((tmp + "/vantry-check-Live01").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const ToolRun r = RunProgram(
      "/usr/bin/env", {"TMPDIR=" + tmp, kTool, "check", s.old, s.store});
  ::close(live);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "removed " + tmp + "/" + killed[0])) << r.err;
  EXPECT_EQ(NamesStartingWith(tmp, "vantry-"),
            std::vector<std::string>{"vantry-check-Live01"});
}

// The items in the store at path, read straight through SQLite.
int64_t ItemsIn(const std::string& path) {
  SqliteDb db(path, SQLITE_OPEN_READONLY);
  SqliteStatement st(db, "SELECT count(*) FROM items");
  return st.Step() ? st.Int(0) : -1;
}

// A process that opened the store and is killed with it open. With
// `change` it first commits that change, which then lies in the store's
// write-ahead log, not yet in its file, as a crash leaves it.
class ProcessWithStoreOpen {
 public:
  ProcessWithStoreOpen(const std::string& store, const char* change) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(LiteralFileName(store).c_str(), &db,
                          SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        ::_exit(1);
      sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr,
                   nullptr);
      if (sqlite3_exec(db, change ? change : "SELECT count(*) FROM items",
                       nullptr, nullptr, nullptr) != SQLITE_OK)
        ::_exit(1);
      // Left open: a read in write-ahead mode keeps its lock on the file.
      sqlite3_exec(db, "BEGIN; SELECT count(*) FROM items", nullptr, nullptr,
                   nullptr);
      if (::write(ready[1], "h", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char word = 0;
    EXPECT_EQ(::read(ready[0], &word, 1), 1);
    ::close(ready[0]);
  }
  ~ProcessWithStoreOpen() { Kill(); }
  // Killed at once: nothing of SQLite's is tidied up.
  void Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  int m_pid = -1;
};

// A store of the sample's 40 items, run over by one item: STORE.bak holds
// the 40, the store the one.
struct StoreWithBackup : StoreWithItems {
  std::string one = dir.Write("one.xml", "<F><Item/></F>");
  StoreWithBackup() { EXPECT_EQ(Tool({"run", one, store}).status, 0); }
};

TEST(RestoreTest, PutsTheBackupBackWithoutTheReplacedStoresLog) {
  StoreWithBackup s;
  {
    // A writer killed after its commit: its log lies beside the store.
    ProcessWithStoreOpen crashed(s.store, "DELETE FROM items");
    crashed.Kill();
  }
  ASSERT_TRUE(fs::exists(s.store + "-wal"));
  ToolRun r = Tool({"restore", s.store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, s.store + " restored from " + s.store +
                       ".bak: 40 items; what " + s.store + " held (0 items) " +
                       "is now " + s.store + ".bak\n");
  EXPECT_EQ(r.err, "");
  // Exactly the backup, and the replaced store whole with its log (the
  // crashed writer had emptied it).
  EXPECT_TRUE(s.HoldsTheSample());
  EXPECT_EQ(ItemsIn(s.store + ".bak"), 0);
  for (const char* left : {".restore-", ".replaced-", "-wal", "-journal"})
    EXPECT_TRUE(
        NamesStartingWith(s.dir.path(), "h.db" + std::string(left)).empty())
        << left;
  EXPECT_FALSE(fs::exists(s.store + ".lock"));

  // A second restore undoes the first; the default store name is taken.
  r = Tool({"restore"}, s.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vantry-transfer: there is no backup history.db.bak to "
            "restore\n");
  r = Tool({"restore", s.store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ItemsIn(s.store), 0);
  EXPECT_TRUE(Has(Tool({"show", s.store}).out, "0 folders, 0 items")) << r.out;
  fs::copy_file(s.store + ".key", s.store + ".bak.key");
  EXPECT_EQ(Tool({"check", s.old, s.store + ".bak"}).status, 0);
}

// A writer killed in the middle of its transaction, the store out of
// write-ahead mode: its journal is rolled back into the replaced store,
// never into the restored one.
TEST(RestoreTest, HotJournalGoesWithTheReplacedStore) {
  StoreWithBackup s;
  {
    SqliteDb db(s.store, SQLITE_OPEN_READWRITE);
    db.Exec("PRAGMA journal_mode=DELETE");
  }
  {
    ProcessWithStoreOpen crashed(
        s.store, "PRAGMA cache_size=1; BEGIN; DELETE FROM items");
    crashed.Kill();
  }
  ASSERT_TRUE(fs::exists(s.store + "-journal"));
  const ToolRun r = Tool({"restore", s.store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(s.HoldsTheSample());
  EXPECT_EQ(ItemsIn(s.store + ".bak"), 1);
  EXPECT_FALSE(fs::exists(s.store + "-journal"));
  EXPECT_FALSE(fs::exists(s.store + ".bak-journal"));
}

// A store SQLite cannot open is replaced all the same, and kept as the
// backup with the journal that lay beside it.
TEST(RestoreTest, ReplacesAStoreThatIsNoDatabaseWithItsFiles) {
  StoreWithBackup s;
  s.dir.Write("h.db", std::string(9000, 'g'));
  s.dir.Write("h.db-journal", "its journal");
  const ToolRun r = Tool({"restore", s.store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, s.store + " restored from " + s.store +
                       ".bak: 40 items; what " + s.store + " held is now " +
                       s.store + ".bak\n");
  EXPECT_TRUE(s.HoldsTheSample());
  EXPECT_FALSE(fs::exists(s.store + "-journal"));
  EXPECT_EQ(ReadFileBytes(s.store + ".bak"), std::string(9000, 'g'));
  EXPECT_EQ(ReadFileBytes(s.store + ".bak-journal"), "its journal");
}

// What restore refuses leaves the store and its backup as they were.
TEST(RestoreTest, RefusesABackupItCannotTrustAndAStoreInUse) {
  struct Case {
    const char* name;
    std::function<void(StoreWithBackup&)> spoil;
    const char* err;
  } cases[] = {
      {"damaged backup",
       [](StoreWithBackup& s) {
         // A page of the items' table overwritten.
         const int fd = ::open((s.store + ".bak").c_str(), O_WRONLY);
         const std::string junk(4096, '\x5a');
         EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), 4096 * 3), 4096);
         ::close(fd);
       },
       "is damaged"},
      {"damage only the whole check finds",
       [](StoreWithBackup& s) {
         // An index's pages that the schema no longer names.
         SqliteDb db(s.store + ".bak", SQLITE_OPEN_READWRITE);
         // Crafting needs what the store's connections refuse.
         sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
         db.Exec(
             "PRAGMA writable_schema=ON;"
             "DELETE FROM sqlite_master WHERE name='items_by_category'");
       },
       ".bak is damaged (SQLite's integrity check: "},
      {"not a store",
       [](StoreWithBackup& s) { s.dir.Write("h.db.bak", "an older backup"); },
       ".bak is not a history store"},
      {"log beside the backup",
       [](StoreWithBackup& s) { s.dir.Write("h.db.bak-wal", "log"); },
       ".bak-wal lies beside the backup"},
      {"log where the store was",
       [](StoreWithBackup& s) {
         fs::remove(s.store);
         fs::copy_file(s.store + ".bak", s.dir.Path("h.db-wal"));
       },
       "h.db-wal lies where "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWithBackup s;
    c.spoil(s);
    const std::string store = ReadFileBytes(s.store);
    const std::string backup = ReadFileBytes(s.store + ".bak");
    const ToolRun r = Tool({"restore", s.store});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_TRUE(Has(r.err, "; " + s.store + " was not changed\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadFileBytes(s.store) == store);
    EXPECT_TRUE(ReadFileBytes(s.store + ".bak") == backup);
    EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.re").empty());
  }

  StoreWithBackup s;
  ProcessWithStoreOpen reader(s.store, nullptr);
  const ToolRun r = Tool({"restore", s.store});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, s.store +
                             " is in use by another process: close the "
                             "programs that use it and try again; " +
                             s.store + " was not changed"))
      << r.err;
  reader.Kill();
  EXPECT_EQ(ItemsIn(s.store), 1);
  EXPECT_EQ(ItemsIn(s.store + ".bak"), 40);
}

// run and restore hold the store's lock from their first look to their
// end: either one in the middle turns the other away.
TEST(RestoreTest, RunAndRestoreTurnEachOtherAway) {
  StoreWithBackup s;
  const std::vector<std::vector<std::string>> commands = {
      {"run", s.old, s.store}, {"restore", s.store}};
  for (const auto& first : commands)
    for (const auto& second : commands) {
      SCOPED_TRACE(first[0] + " then " + second[0]);
      PausedTool held(first, s.dir.Path("first.err"));
      ASSERT_TRUE(held.stopped());
      const ToolRun r = Tool(second);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Has(r.err, "the store " + s.store +
                                 " is in use by another vantry-transfer "
                                 "(process " +
                                 std::to_string(held.pid()) + ", "))
          << r.err;
      const int status = held.SignalAndWait(SIGCONT);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << held.err();
    }
}

TEST(RestoreTest, InterruptBeforeTheSwitchLeavesAllAsItWas) {
  StoreWithBackup s;
  const std::string store = ReadFileBytes(s.store);
  PausedTool restore({"restore", s.store}, s.dir.Path("restore.err"));
  ASSERT_TRUE(restore.stopped());  // at the copy's sync
  ASSERT_EQ(NamesStartingWith(s.dir.path(), "h.db.restore-").size(), 1u);
  const int status = restore.SignalAndWait(SIGINT);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(restore.err(),
            "vantry-transfer: interrupted: " + s.store + " was not changed\n");
  EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.re").empty());
  EXPECT_FALSE(fs::exists(s.store + ".lock"));
  EXPECT_TRUE(ReadFileBytes(s.store) == store);
  EXPECT_EQ(ItemsIn(s.store + ".bak"), 40);
}

// A restore killed in its switch: the next command finishes it.
TEST(RestoreTest, KilledSwitchIsFinishedByTheNextCommand) {
  StoreWithBackup s;
  // Killed before the switch: the second name is the store's own.
  fs::create_hard_link(s.store, s.dir.Path("h.db.replaced-Ab1Cd2"));
  // Killed after it: the backup has the store's name, the replaced store
  // only its second name.
  fs::copy_file(s.store, s.dir.Path("h.db.replaced-Xy9Zw8"));
  fs::copy_file(s.store + ".bak", s.store,
                fs::copy_options::overwrite_existing);
  const ToolRun r = Tool({"run", "--no-backup", s.old, s.store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "a restore of " + s.store +
                             " was killed after its switch: what the store "
                             "held before it is now " +
                             s.store + ".bak"))
      << r.err;
  EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.replaced-").empty());
  EXPECT_EQ(ItemsIn(s.store + ".bak"), 1);
  EXPECT_TRUE(s.HoldsTheSample());
}

// A run that fails after its backup replaced the older STORE.bak, the
// store unchanged: the older backup is put back. The old file becomes a
// folder while the run is stopped at the backup's sync.
TEST(OlderBackupTest, FailedRunPutsTheOlderBackupBack) {
  StoreWithItems s;
  const std::string one = s.dir.Write("one.xml", "<F><Item/></F>");
  s.dir.Write("h.db.bak", "an older backup");
  {
    PausedTool run({"run", one, s.store}, s.dir.Path("run.err"));
    ASSERT_TRUE(run.stopped());
    fs::remove(one);
    fs::create_directory(one);
    const int status = run.SignalAndWait(SIGCONT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(Has(run.err(), "; " + s.store +
                                   " was left unchanged; the older " + s.store +
                                   ".bak was put back\n"))
        << run.err();
  }
  EXPECT_EQ(ReadFileBytes(s.store + ".bak"), "an older backup");
  EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.bak.").empty());
  EXPECT_TRUE(s.HoldsTheSample());

  // A run that succeeds replaces it, and keeps no second name.
  fs::remove(one);
  s.dir.Write("one.xml", "<F><Item/></F>");
  ASSERT_EQ(Tool({"run", one, s.store}).status, 0);
  EXPECT_EQ(ItemsIn(s.store + ".bak"), 40);
  EXPECT_TRUE(NamesStartingWith(s.dir.path(), "h.db.bak.").empty());

  // A run killed in its transfer leaves the older one under its second
  // name: kept, and named. One killed before its backup had replaced it
  // leaves a second name of STORE.bak itself, which goes.
  fs::copy_file(s.store + ".bak", s.dir.Path("h.db.bak.older-Ab1Cd2"));
  fs::create_hard_link(s.store + ".bak", s.dir.Path("h.db.bak.older-Xy9Zw8"));
  const ToolRun r = Tool({"run", "--no-backup", s.old, s.store});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vantry-transfer: warning: " + s.dir.Path("h.db.bak.older-Ab1Cd2") +
                " is the backup before " + s.store +
                ".bak, kept from a run that was killed; remove it when "
                "it is no longer needed\n");
  EXPECT_EQ(NamesStartingWith(s.dir.path(), "h.db.bak.older-"),
            std::vector<std::string>{"h.db.bak.older-Ab1Cd2"});
}

#endif

}  // namespace
}  // namespace vantry
