// vantry-transfer against another local user: a store in a folder they can
// write (sticky as /tmp, or a shared group folder) while they plant a log
// of their own beside the store and its backup whenever the name is free;
// and check's scratch folder in a $TMPDIR others could change.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

namespace fs = std::filesystem;

const std::string kTool = VANTRY_TOOL_PATH;
const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";

// A user made for the test and removed after it; none when not root.
class ThrowawayUser {
 public:
  ThrowawayUser() : m_name("vantry-nb-" + std::to_string(::getpid())) {
    if (::geteuid() != 0) return;
    const std::string add =
        "useradd --system --no-create-home --shell "
        "/usr/sbin/nologin " +
        m_name + " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) return;
    if (const passwd* pw = ::getpwnam(m_name.c_str())) {
      m_uid = pw->pw_uid;
      m_gid = pw->pw_gid;
      m_made = true;
    }
  }
  ~ThrowawayUser() {
    if (m_made) std::system(("userdel " + m_name + " >/dev/null 2>&1").c_str());
  }
  bool made() const { return m_made; }
  uid_t uid() const { return m_uid; }
  gid_t gid() const { return m_gid; }

 private:
  std::string m_name;
  bool m_made = false;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
};

// The other user at work: whenever the store or a backup being made is
// there without a log beside it, a log of theirs takes the free name for a
// moment.
class Planter {
 public:
  Planter(const ThrowawayUser& user, const std::string& folder,
          const std::string& log) {
    m_pid = ::fork();
    if (m_pid != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid()) != 0 ||
        ::setuid(user.uid()) != 0)
      ::_exit(1);
    for (;;) {
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) ::_exit(1);
      while (const dirent* e = ::readdir(dir)) {
        const size_t n = std::strlen(e->d_name);
        // h.db, and the backup's temporary file h.db.bak.XXXXXX.
        const bool store = std::strcmp(e->d_name, "h.db") == 0;
        const bool temp =
            n == 15 && std::strncmp(e->d_name, "h.db.bak.", 9) == 0;
        if (!store && !temp) continue;
        char target[4096];
        std::snprintf(target, sizeof target, "%s/%s-wal", folder.c_str(),
                      e->d_name);
        const int fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) continue;
        (void)!::write(fd, log.data(), log.size());
        ::close(fd);
        // Gone again soon, so the next gap can be tried too.
        ::usleep(1000);
        ::unlink(target);
        ::usleep(3000);
      }
      ::closedir(dir);
    }
  }
  ~Planter() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
};

// Items in the database file itself, whatever lies beside it.
int64_t ItemsInFile(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  const std::string uri = "file:" + path + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// A log made on a copy of the store: once taken in, the store holds one
// item of its forty.
std::string LogLeavingOneItem(const TempDir& dir, const std::string& store) {
  const std::string copy = dir.Path("copy.db");
  fs::copy_file(store, copy);
  sqlite3* db = nullptr;
  sqlite3_open(copy.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA wal_autocheckpoint=0;"
               "DELETE FROM items WHERE id>(SELECT min(id) FROM items)",
               nullptr, nullptr, nullptr);
  const std::string log = ReadFileBytes(copy + "-wal");
  sqlite3_close(db);
  return log;
}

// In a sticky folder every command either refuses (a file beside the store
// is another user's) or shows, checks and backs up the store's own forty
// items; in a shared group folder every command refuses the folder. Never
// does the other user's log reach the store or its backup.
TEST(OtherUserTest, PlantedLogsNeverReachTheStore) {
  ThrowawayUser user;
  if (!user.made()) GTEST_SKIP() << "needs root and useradd";
  struct Case {
    const char* name;
    mode_t mode;
    const char* refusal;  // every command's words; nullptr: may run
  } cases[] = {
      {"sticky folder", 01777, nullptr},
      {"shared group folder", 02775,
       "which group or others may write (mode 2775)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0711);  // the other user may pass through
    const std::string old = dir.CopyIn(kSample, "old.xml");
    const std::string made = dir.Path("made.db");
    ASSERT_EQ(RunProgram(kTool, {"run", old, made}).status, 0);
    const std::string folder = dir.Path("shared");
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, user.gid()), 0);
    ::chmod(folder.c_str(), c.mode);
    const std::string store = folder + "/h.db";
    fs::rename(made, store);
    fs::rename(made + ".key", store + ".key");
    ASSERT_EQ(ItemsInFile(store), 40);
    const std::string log = LogLeavingOneItem(dir, store);
    ASSERT_FALSE(log.empty());

    {
      Planter planter(user, folder, log);
      const std::vector<std::vector<std::string>> commands = {
          {"show", store},
          {"show", "--json", store},
          {"check", old, store},
          {"run", old, store}};
      for (const auto& args : commands) {
        for (int round = 0; round < 8; ++round) {
          SCOPED_TRACE(args[0] + (args[1] == "--json" ? " --json" : "") +
                       ", round " + std::to_string(round));
          const ToolRun r = RunProgram(kTool, args);
          if (c.refusal) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(Has(r.err, c.refusal)) << r.err;
            continue;
          }
          EXPECT_FALSE(Has(r.out, " 1 item,")) << r.out;
          EXPECT_FALSE(Has(r.out, "\"items\":1,")) << r.out;
          EXPECT_FALSE(Has(r.out, "does not hold")) << r.out;
          if (r.status == 0) {
            EXPECT_TRUE(Has(r.out, "40 items") || Has(r.out, "\"items\":40,"))
                << r.out;
          } else {
            EXPECT_TRUE(Has(r.err, "owned by another user") ||
                        Has(r.err, "cannot save"))
                << r.err;
          }
          if (args[0] == "run" && r.status == 0 && Has(r.out, "saved as")) {
            EXPECT_EQ(ItemsInFile(store + ".bak"), 40);
          }
        }
      }
    }
    // What the other user left beside the store goes; the store is whole.
    for (const auto& e : fs::directory_iterator(folder)) {
      struct stat info;
      if (::lstat(e.path().c_str(), &info) == 0 && info.st_uid == user.uid())
        fs::remove(e.path());
    }
    EXPECT_EQ(ItemsInFile(store), 40);
    const ToolRun shown = RunProgram(kTool, {"show", store});
    if (!c.refusal) {
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_TRUE(Has(shown.out, "12 folders, 40 items, 13 linked"));
    }
  }
}

// check's scratch folder is made only where no other user can rename it,
// and the message names the folder and the cause when it cannot be made.
TEST(OtherUserTest, CheckNeedsAPrivateScratchFolder) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(RunProgram(kTool, {"run", old, store}).status, 0);
  struct Case {
    const char* name;
    const char* folder;
    mode_t mode;        // 0: not made
    const char* error;  // nullptr: check succeeds
  } cases[] = {
      {"writable by all, not sticky", "open", 0777,
       "/open ($TMPDIR): group or others may rename what is in it (mode 0777 "
       "without the sticky bit); set TMPDIR to a folder of your own"},
      {"writable by another group", "group", 0770,
       "group or others may rename what is in it (mode 0770"},
      {"missing", "gone", 0, "/gone ($TMPDIR): No such file or directory"},
      {"sticky, as /tmp", "sticky", 01777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = dir.Path(c.folder);
    if (c.mode) {
      fs::create_directory(tmp);
      ::chmod(tmp.c_str(), c.mode);
    }
    // A group with others in it (the user's own private group may write).
    if (c.mode == 0770 &&
        (::geteuid() != 0 || ::chown(tmp.c_str(), 0, 54321) != 0))
      continue;
    const ToolRun r = RunProgram("/usr/bin/env",
                                 {"TMPDIR=" + tmp, kTool, "check", old, store});
    if (c.error == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_empty(tmp));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "cannot make a scratch folder for check in " + tmp))
        << r.err;
    EXPECT_TRUE(Has(r.err, c.error)) << r.err;
  }
}

#else

TEST(OtherUserTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }

#endif

}  // namespace
}  // namespace vantry
