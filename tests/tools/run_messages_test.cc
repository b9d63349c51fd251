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
  const char* words;  // the cause, as the tool writes it (STORE: its path)
  // "unchanged": the message says so; "" : it must not; "none": no store.
  const char* state;
  // The store's own words (STORE: its path), which the message holds where
  // the store library gives its text; nullptr when the run stops before the
  // store is called.
  const char* store_words = nullptr;
  bool backs_up = false;    // the store is saved as STORE.bak first
  bool needs_root = false;  // gives a file to another user
};

// A store of 40 items whose key file is replaced by make(key path).
std::vector<std::string> WithKey(const TempDir& d,
                                 const std::function<void(const char*)>& make);

// Another process that runs python's sqlite3 lines on connection c to the
// store and holds what they took until the holder goes. (Not this one: the
// test reads the file, and closing any descriptor of it would let this
// process's own locks go.)
Holder HoldInAnotherProcess(const std::string& store, const char* lines) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const std::string program =
      std::string(
          "import sqlite3, sys, time\n"
          "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n") +
      lines + "print('held', flush=True)\ntime.sleep(60)\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready[1], 1);
    ::execlp("python3", "python3", "-c", program.c_str(), store.c_str(),
             static_cast<char*>(nullptr));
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

Holder HoldWriteLock(const std::string& store) {
  return HoldInAnotherProcess(store, "c.execute('BEGIN IMMEDIATE')\n");
}

std::string Store40(const TempDir& dir, const char* name) {
  const std::string store = dir.Path(name);
  const ToolRun r = RunProgram(VANTRY_TOOL_PATH,
                               {"run", dir.CopyIn(kSample, "seed.xml"), store});
  EXPECT_EQ(r.status, 0) << r.err;
  return store;
}

std::vector<std::string> WithKey(const TempDir& d,
                                 const std::function<void(const char*)>& make) {
  const std::string store = Store40(d, "h.db");
  std::filesystem::remove(store + ".key");
  make((store + ".key").c_str());
  return {d.CopyIn(kSample, "old.xml"), store};
}

void WriteKey(const char* path, size_t size, mode_t mode) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_EQ(::write(fd, std::string(size, 'k').data(), size),
            static_cast<ssize_t>(size));
  ::fchmod(fd, mode);
  ::close(fd);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(RunMessagesTest, EachCauseIsNamed) {
  const Case cases[] = {
      {"old history missing",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{d.Path("typo.xml"), d.Path("h.db")};
       },
       "typo.xml: no such file", ""},
      {"old history is a directory",
       [](const TempDir& d, Holder*) {
         std::filesystem::create_directory(d.Path("old.xml"));
         return std::vector<std::string>{d.Path("old.xml"), d.Path("h.db")};
       },
       "old.xml is a directory, not an old history file", ""},
      {"old history held by another process",
       [](const TempDir& d, Holder* hold) {
         const std::string old = d.CopyIn(kSample, "old.xml");
         const int fd = ::open(old.c_str(), O_RDONLY);
         ::flock(fd, LOCK_SH);
         *hold = Holder(nullptr, [fd](void*) { ::close(fd); });
         return std::vector<std::string>{old, d.Path("h.db")};
       },
       "old.xml is held open by another process", ""},
      {"store's folder missing",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("nowhere/h.db")};
       },
       "the folder ", ""},
      {"store is a directory",
       [](const TempDir& d, Holder*) {
         std::filesystem::create_directory(d.Path("h.db"));
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("h.db")};
       },
       "h.db is not a history store (it is a directory)", ""},
      {"another program's database",
       [](const TempDir& d, Holder*) {
         SqliteDb db(d.Path("h.db"),
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         db.Exec("CREATE TABLE notes(x)");
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("h.db")};
       },
       "h.db is not a history store (it is another program's database)", ""},
      {"not a database",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{
             d.CopyIn(kSample, "old.xml"),
             d.Write("h.db", std::string(5000, 'g'))};
       },
       "h.db is not a history store (it is not a database)", ""},
      {"a store of another layout version",
       [](const TempDir& d, Holder*) {
         const std::string store = Store40(d, "h.db");
         SqliteDb(store, SQLITE_OPEN_READWRITE).Exec("PRAGMA user_version=7");
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db is a history store of layout version 7, which this store does not "
       "know (it reads version 1)",
       ""},
      {"store copied without its key file",
       [](const TempDir& d, Holder*) {
         const std::string store = Store40(d, "h.db");
         std::filesystem::remove(store + ".key");
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db.key is missing: the store's passwords cannot be read", ""},
      // What the store refuses is refused before the backup and the call,
      // in the store's words.
      {"another key",
       [](const TempDir& d, Holder*) {
         return WithKey(d, [](const char* k) { WriteKey(k, 32, 0600); });
       },
       "the key file STORE.key does not open this store's passwords", ""},
      {"key file readable by others",
       [](const TempDir& d, Holder*) {
         return WithKey(d, [](const char* k) { WriteKey(k, 32, 0644); });
       },
       "the key file STORE.key may be read or written by group or others "
       "(mode 0644); it must be private (0600)",
       ""},
      {"control bytes in the store's name, from the store's words too",
       [](const TempDir& d, Holder*) {
         const std::string store = d.Path("h\x1b[31m.db");
         const ToolRun r = RunProgram(
             VANTRY_TOOL_PATH, {"run", d.CopyIn(kSample, "seed.xml"), store});
         EXPECT_EQ(r.status, 0) << r.err;
         ::chmod((store + ".key").c_str(), 0644);
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h\\x1B[31m.db.key may be read or written by group or others", ""},
      {"key file of another user",
       [](const TempDir& d, Holder*) {
         return WithKey(d, [](const char* k) {
           WriteKey(k, 32, 0600);
           EXPECT_EQ(::chown(k, 65534, 65534), 0);
         });
       },
       "the key file STORE.key is owned by another user (uid 65534)", "",
       nullptr, false, true},
      {"empty key file of a store with passwords",
       [](const TempDir& d, Holder*) {
         return WithKey(d, [](const char* k) { WriteKey(k, 0, 0600); });
       },
       "the key file STORE.key is empty: the store's passwords cannot be read",
       ""},
      {"key file a FIFO (never opened)",
       [](const TempDir& d, Holder*) {
         return WithKey(d,
                        [](const char* k) { EXPECT_EQ(::mkfifo(k, 0600), 0); });
       },
       "the key file STORE.key is not a regular file", ""},
      {"store writable by others",
       [](const TempDir& d, Holder*) {
         const std::string store = Store40(d, "h.db");
         std::filesystem::permissions(store,
                                      std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_write |
                                          std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_write);
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "the store STORE may be written by group or others (mode 0666)", ""},
      {"store's log of another user (not folded in by the tool's look)",
       [](const TempDir& d, Holder*) {
         const std::string store = Store40(d, "h.db");
         d.Write("h.db-wal", "");
         EXPECT_EQ(::chown((store + "-wal").c_str(), 65534, 65534), 0);
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "the store STORE-wal is owned by another user (uid 65534)", "", nullptr,
       false, true},
      {"a symbolic link to a store",
       [](const TempDir& d, Holder*) {
         Store40(d, "real.db");
         std::filesystem::create_symlink(d.Path("real.db"), d.Path("h.db"));
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         d.Path("h.db")};
       },
       "the store location STORE is a symbolic link; it must be a regular file",
       ""},
      {"a device as the store",
       [](const TempDir& d, Holder*) {
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"),
                                         "/dev/null"};
       },
       "/dev/null is not a history store (it is not a regular file)", ""},
      {"store busy with another writer (a 5 s wait)",
       [](const TempDir& d, Holder* hold) {
         const std::string store = Store40(d, "h.db");
         *hold = HoldWriteLock(store);
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db is busy: another process is ", "unchanged",
       "the store STORE is busy", true},
      // A store without its write-ahead log (a backup put back in place):
      // a reader holds up the commit, and nobody is writing.
      {"reader of a store in rollback-journal mode (a 5 s wait)",
       [](const TempDir& d, Holder* hold) {
         const std::string store = Store40(d, "h.db");
         *hold = HoldInAnotherProcess(
             store,
             "c.execute('PRAGMA journal_mode=DELETE')\n"
             "c.execute('BEGIN')\n"
             "c.execute('SELECT count(*) FROM items').fetchall()\n");
         return std::vector<std::string>{d.CopyIn(kSample, "old.xml"), store};
       },
       "h.db is busy: another process is ", "unchanged",
       "the store STORE is busy: another process is reading or writing it",
       true},
  };
  const bool store_text = StoreGivesText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // cannot chown
    TempDir dir;
    Holder hold;
    const std::vector<std::string> paths = c.setup(dir, &hold);
    const std::string before = ReadFileBytes(paths[1]);
    const ToolRun r = RunProgram(VANTRY_TOOL_PATH, {"run", paths[0], paths[1]});
    hold.reset();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Has(r.out, " saved as "), c.backs_up) << r.out;
    EXPECT_EQ(std::filesystem::exists(paths[1] + ".bak"), c.backs_up);
    // The error is the last line; the cause is said once in it.
    const size_t line = r.err.rfind('\n', r.err.size() - 2);
    const std::string error =
        line == std::string::npos ? r.err : r.err.substr(line + 1);
    const auto with_path = [&](std::string text) {
      const size_t at = text.find("STORE");
      return at == std::string::npos ? text : text.replace(at, 5, paths[1]);
    };
    EXPECT_EQ(Count(error, with_path(c.words)), 1u) << r.err;
    EXPECT_EQ(Has(r.err, "was left unchanged"),
              std::string(c.state) == "unchanged")
        << r.err;
    EXPECT_FALSE(Has(r.err, "failed (result -1)")) << r.err;
    EXPECT_FALSE(Has(r.err, "(the store: ")) << r.err;
    EXPECT_FALSE(Has(r.err, "\x1b")) << r.err;
    EXPECT_TRUE(ReadFileBytes(paths[1]) == before);
    // A busy store is waited for once (5 s), not once per step of the store.
    const size_t waited = error.find("(waited ");
    if (waited != std::string::npos) {
      const int seconds = std::atoi(error.c_str() + waited + 8);
      EXPECT_TRUE(seconds >= 5 && seconds <= 7) << r.err;
    }
    if (c.store_words && store_text) {
      EXPECT_TRUE(Has(error, with_path(c.store_words))) << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/null-journal"));
  EXPECT_FALSE(std::filesystem::exists("/dev/null.key"));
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

// Standard output that cannot be written: the run fails, and says that the
// store holds the new content all the same.
TEST(RunSummaryTest, UnwritableSummarySaysTheTransferSucceeded) {
  TempDir dir;
  const ToolRun r =
      RunProgram("/bin/sh", {"-c", std::string(VANTRY_TOOL_PATH) + " run '" +
                                       dir.CopyIn(kSample, "old.xml") + "' '" +
                                       dir.Path("h.db") + "' >/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "h.db succeeded, but its summary cannot be written"))
      << r.err;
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

// A disk that fills during the transfer: the message names the full disk
// once and tells only what was checked; into a store of items it also says
// that the backup just made takes room there. Needs a small file system of
// its own, so it runs as root only.
TEST(RunMessagesTest, FullDiskIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const auto history = [&](const char* name, int items, int seed) {
    const std::string path = dir.Path(name);
    EXPECT_EQ(std::system(("python3 '" + std::string(VANTRY_SOURCE_DIR) +
                           "/tools/make_history.py' --items " +
                           std::to_string(items) + " --folders 10 --seed " +
                           std::to_string(seed) + " -o '" + path + "'")
                              .c_str()),
              0);
    return path;
  };
  const std::string big = history("big.xml", 1000, 2);
  const std::string mid = history("mid.xml", 300, 3);
  const std::string small = dir.Path("small");
  std::filesystem::create_directory(small);
  const auto mount = [&](const char* size) {
    return std::system(("mount -t tmpfs -o size=" + std::string(size) +
                        " tmpfs '" + small + "'")
                           .c_str()) == 0;
  };
  const auto umount = [&] { std::system(("umount '" + small + "'").c_str()); };
  if (!mount("160k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ToolRun r = RunProgram(VANTRY_TOOL_PATH, {"run", big, small + "/h.db"});
  umount();
  EXPECT_EQ(r.status, 1);
  // Said once: the store's words where it gives them, with the free space.
  EXPECT_EQ(Count(r.err, "is full"), 1u) << r.err;
  EXPECT_TRUE(Has(r.err, "/small/h.db") || Has(r.err, "small is full"))
      << r.err;
  EXPECT_TRUE(Has(r.err, " KB free)")) << r.err;
  EXPECT_FALSE(Has(r.err, "was left unchanged")) << r.err;

  // Room for a store of 300 items and its backup, not for 1,000 items.
  ASSERT_TRUE(mount("700k"));
  r = RunProgram(VANTRY_TOOL_PATH, {"run", mid, small + "/h.db"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunProgram(VANTRY_TOOL_PATH, {"run", big, small + "/h.db"});
  const bool backed_up = std::filesystem::exists(small + "/h.db.bak");
  umount();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(backed_up);
  EXPECT_EQ(Count(r.err, "is full"), 1u) << r.err;
  EXPECT_TRUE(
      Has(r.err, "; the backup " + small + "/h.db.bak made first takes "))
      << r.err;
}

#endif

}  // namespace
}  // namespace vantry
