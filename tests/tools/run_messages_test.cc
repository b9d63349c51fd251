// What a failed run tells: one table of causes, each set up for real, with
// the words the tool must write and whether it may say "left unchanged".
// Where the store library gives its own text, it must be in the message.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether the store library built here says why it failed.
bool StoreGivesText() {
  void* h = ::dlopen(VANTRY_STORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  const bool has = h && ::dlsym(h, "vantry_manage_last_error");
  if (h) ::dlclose(h);
  return has;
}

// Holds something for the length of one case: a lock, an open transaction.
using Holder = std::shared_ptr<void>;

struct Case {
  const char* name;
  // Sets the case up in dir; returns {old, store} and may hold something.
  std::function<std::vector<std::string>(const TempDir& dir, Holder* hold)>
      setup;
  const char* words;  // the cause, as the tool writes it
  // "unchanged": the message says so; "" : it must not; "none": no store.
  const char* state;
  bool through_store;  // the library's store saw the failure
};

// Another process that holds the store's write lock until the holder goes.
// (Not this one: the test reads the file, and closing any descriptor of it
// would let this process's own locks go.)
Holder HoldWriteLock(const std::string& store) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready[1], 1);
    ::execlp("python3", "python3", "-c",
             "import sqlite3, sys, time\n"
             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "c.execute('BEGIN IMMEDIATE')\n"
             "print('held', flush=True)\n"
             "time.sleep(60)\n",
             store.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char word[5] = {};
  EXPECT_EQ(::read(ready[0], word, 4), 4);
  ::close(ready[0]);
  return Holder(nullptr, [pid](void*) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  });
}

std::string Store40(const TempDir& dir, const char* name) {
  const std::string store = dir.Path(name);
  const ToolRun r = RunProgram(VANTRY_TOOL_PATH,
                               {"run", dir.CopyIn(kSample, "seed.xml"), store});
  EXPECT_EQ(r.status, 0) << r.err;
  return store;
}

TEST(RunMessagesTest, EachCauseIsNamed) {
  const Case cases[] = {
      {"old history missing",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{d.Path("typo.xml"), d.Path("h.db")};
       },
       "typo.xml: no such file", "", false},
      {"old history is a directory",
       [](const TempDir& d, Holder*) {
         std::filesystem::create_directory(d.Path("old.xml"));
         return std::vector<std::string>{d.Path("old.xml"), d.Path("h.db")};
       },
       "old.xml is a directory, not an old history file", "", false},
      {"old history held by another process",
       [](const TempDir& d, Holder* hold) {
         const std::string old = d.CopyIn(kSample, "old.xml");
         const int fd = ::open(old.c_str(), O_RDONLY);
         ::flock(fd, LOCK_SH);
         *hold = Holder(nullptr, [fd](void*) { ::close(fd); });
         return std::vector<std::string>{old, d.Path("h.db")};
       },
       "old.xml is held open by another process", "", false},
      {"store's folder missing",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("nowhere/h.db")};
       },
       "the folder ", "", false},
      {"store is a directory",
       [](const TempDir& d, Holder*) {
         std::filesystem::create_directory(d.Path("h.db"));
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("h.db")};
       },
       "h.db is not a history store (it is a directory)", "", false},
      {"another program's database",
       [](const TempDir& d, Holder*) {
         SqliteDb db(d.Path("h.db"),
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         db.Exec("CREATE TABLE notes(x)");
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("h.db")};
       },
       "h.db is not a history store (it is another program's database)", "",
       false},
      {"not a database",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{
             d.CopyIn(kSample, "old.xml"),
             d.Write("h.db", std::string(5000, 'g'))};
       },
       "h.db is not a history store (it is not a database)", "", false},
      {"store copied without its key file",
       [](const TempDir& d, Holder*) {
         const std::string store = Store40(d, "h.db");
         std::filesystem::remove(store + ".key");
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db.key is missing: the store's passwords cannot be read", "", false},
      {"another key",
       [](const TempDir& d, Holder*) {
         const std::string store = Store40(d, "h.db");
         std::filesystem::remove(store + ".key");
         const int fd =
             ::open((store + ".key").c_str(), O_WRONLY | O_CREAT, 0600);
         EXPECT_EQ(::write(fd, std::string(32, 'k').data(), 32), 32);
         ::close(fd);
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db.key does not open this store's passwords", "unchanged", true},
      {"store busy with another writer (a 5 s wait)",
       [](const TempDir& d, Holder* hold) {
         const std::string store = Store40(d, "h.db");
         *hold = HoldWriteLock(store);
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db is busy: another process is writing to it", "unchanged", true},
  };
  const bool store_text = StoreGivesText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Holder hold;
    const std::vector<std::string> paths = c.setup(dir, &hold);
    const std::string before = ReadFileBytes(paths[1]);
    const ToolRun r = RunProgram(VANTRY_TOOL_PATH,
                                 {"run", "--no-backup", paths[0], paths[1]});
    hold.reset();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, c.words)) << r.err;
    EXPECT_EQ(Has(r.err, "was left unchanged"),
              std::string(c.state) == "unchanged")
        << r.err;
    EXPECT_FALSE(Has(r.err, "failed (result -1)")) << r.err;
    EXPECT_TRUE(ReadFileBytes(paths[1]) == before);
    if (c.through_store && store_text) {
      EXPECT_TRUE(Has(r.err, "(the store: ")) << r.err;
    }
  }
}

// The summary counts what the transfer wrote, never another writer's rows:
// the loaded library here adds an item to the store right after the real
// transfer.
TEST(RunSummaryTest, CountsOnlyTheTransfersOwnRows) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  ToolRun r = RunProgram(VANTRY_TOOL_PATH,
                         {"run", "--library", VANTRY_INTERLOPER_LIBRARY,
                          dir.CopyIn(kSample, "old.xml"), store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, ": 12 folders, 40 items, 13 linked to a category\n"))
      << r.out;
  r = RunProgram(VANTRY_TOOL_PATH, {"show", store});
  EXPECT_TRUE(Has(r.out, "12 folders, 41 items")) << r.out;
}

// A store library without the session report (one that is not ours): the
// summary says what the store holds now, the other writer's row included,
// and nothing about the transfer's own calls it cannot know.
TEST(RunSummaryTest, WithoutTheStoresReportTellsWhatTheStoreHolds) {
  TempDir dir;
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"LD_LIBRARY_PATH=" VANTRY_FOREIGN_STORE_DIR,
                               VANTRY_TOOL_PATH, "run"});
    return RunProgram("/usr/bin/env", args);
  };
  ToolRun r = run({"--library", VANTRY_INTERLOPER_LIBRARY,
                   dir.CopyIn(kSample, "old.xml"), dir.Path("h.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out,
                  ": done; the store holds 12 folders, 41 items, 13 linked "
                  "to a category\n"))
      << r.out;
  // Whether the default content was made is the report's to tell.
  r = run({dir.Write("e.xml", "<a/>"), dir.Path("e.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, ": done; the store holds 7 folders, 0 items"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

// A library that fails after the store committed. With the store's report
// the message says the store holds the new content; without it the tool
// knows only that the store changed, and says no more (nor "unchanged").
TEST(RunMessagesTest, FailureAfterTheCommit) {
  const struct {
    const char* environment;
    const char* state;
  } cases[] = {
      {"LD_LIBRARY_PATH=",
       " holds the new content: the store had committed it before the "
       "failure"},
      {"LD_LIBRARY_PATH=" VANTRY_FOREIGN_STORE_DIR, " changed during the run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    TempDir dir;
    const std::string old = dir.CopyIn(kSample, "old.xml");
    const std::string store = dir.Path("h.db");
    ASSERT_EQ(RunProgram(VANTRY_TOOL_PATH, {"run", old, store}).status, 0);
    const ToolRun r = RunProgram(
        "/usr/bin/env", {c.environment, VANTRY_TOOL_PATH, "run", "--no-backup",
                         "--library", VANTRY_LATE_FAILING_LIBRARY, old, store});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "; " + store + c.state + "\n")) << r.err;
  }
}

// The key and clear-text passwords pass through the tool: it runs with core
// dumps off (looked at while it waits for a busy store).
TEST(RunSummaryTest, NoCoreDumps) {
  TempDir dir;
  const std::string store = Store40(dir, "h.db");
  const Holder hold = HoldWriteLock(store);
  const int pid = StartProgram(
      VANTRY_TOOL_PATH,
      {"run", "--no-backup", dir.CopyIn(kSample, "old.xml"), store});
  ::usleep(500 * 1000);
  const std::string limits =
      ReadFileBytes("/proc/" + std::to_string(pid) + "/limits");
  EXPECT_EQ(WaitForProgram(pid), 1);
  EXPECT_TRUE(Has(limits, "Max core file size        0                    0 "))
      << limits;
}

// A disk that fills during the transfer into a new store: the message names
// the full disk and tells only what was checked. Needs a small file system
// of its own, so it runs as root only.
TEST(RunMessagesTest, FullDiskIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const std::string big = dir.Path("big.xml");
  ASSERT_EQ(std::system(("python3 '" + std::string(VANTRY_SOURCE_DIR) +
                         "/tools/make_history.py' --items 1000 --folders 20 "
                         "--seed 2 -o '" +
                         big + "'")
                            .c_str()),
            0);
  const std::string small = dir.Path("small");
  std::filesystem::create_directory(small);
  if (std::system(
          ("mount -t tmpfs -o size=160k tmpfs '" + small + "'").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const ToolRun r = RunProgram(VANTRY_TOOL_PATH, {"run", big, small + "/h.db"});
  std::system(("umount '" + small + "'").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "small is full")) << r.err;
  EXPECT_FALSE(Has(r.err, "was left unchanged")) << r.err;
}

#endif

}  // namespace
}  // namespace vantry
