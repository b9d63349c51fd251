// What the SQLite store promises against a full disk, a crash while it
// makes its key, files it does not own, a location that is no file, another
// writer, and a power cut after a flush; and that it leaves no secret behind
// in memory.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "convert/wrapped_text.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/sqlite_store.h"
#include "vantry_manage/store_reader.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;

// An old history of `items` items spread over `folders` folders; every
// third item has a password when with_passwords, every item names its
// folder in CAT.
std::string MakeHistory(int items, int folders, bool with_passwords,
                        const std::string& tag) {
  // Items are dealt out round robin, so 6 items over 2 folders put 0, 2 and 4 into f0 and 1, 3 and
  // 5 into f1. With fewer items than folders, the later folders stay empty but are still written.
  std::string xml = "<Folder name=\"r\">";
  for (int f = 0; f < folders; ++f) {
    const std::string name = "f" + std::to_string(f);
    xml += "<Folder name=\"" + name + "\"><PATH>" +
           Wrap("D:\\dl\\" + name + "\\") + "</PATH>";
    for (int i = f; i < items; i += folders) {
      const std::string n = std::to_string(i);
      // The tag goes into both the URL and the comment, so histories made with different tags
      // share no URL even where their item numbers match.
      xml += "<Item><URL>" + Wrap("http://example.com/" + tag + "/" + n) +
             "</URL><FILEPATH>" + Wrap("D:\\dl\\" + name + "\\" + n + ".zip") +
             "</FILEPATH><FILESIZE>" + Wrap(std::to_string(1000 + i)) +
             "</FILESIZE><COMMENT>" + Wrap("comment " + tag + n) + "</COMMENT>";
      // Item 0 counts as a third item too: 6 items give passwords to 0 and 3, and 3 items give one
      // to item 0 alone. Tests that count passwords rely on this.
      if (with_passwords && i % 3 == 0)
        xml += "<USERNAME>" + Wrap("user") + "</USERNAME><PASSWORD>" +
               Wrap("pw-" + n) + "</PASSWORD>";
      xml += "<CAT>" + Wrap("r\\" + name) + "</CAT></Item>";
    }
    xml += "</Folder>";
  }
  return xml + "</Folder>";
}

StoreCounts CountsOf(const std::string& path) { return CountStore(path); }

// Compares three totals and no content, so the histories a test wants to tell apart must differ in
// at least one of them.
bool SameCounts(const StoreCounts& a, const StoreCounts& b) {
  return a.categories == b.categories && a.items == b.items &&
         a.linked_items == b.linked_items;
}

// Runs one whole transfer with a store object of its own, so no session state of SqliteStore
// passes from one call to the next. The error text and kind are copied out while that object still
// lives, which lets callers check them after it is gone.
int32_t Transfer(const std::string& history, const std::string& store,
                 int busy_ms = 5000, std::string* error = nullptr,
                 StoreErrorKind* kind = nullptr) {
  SqliteStore s(busy_ms);
  const int32_t result = RunTransfer(s, history.c_str(), store.c_str());
  if (error) *error = s.last_error();
  if (kind) *kind = s.last_error_kind();
  ClearCollectedLists();
  return result;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no fixed order; sorting lets a test compare the
  // result with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// The mode is set by chmod after the file exists because a mode given at creation would be cut
// down by the umask. A size of 0 makes an empty key file, and 31 makes one that is a byte short.
void WriteKey(const std::string& path, mode_t mode, size_t size = 32) {
  std::ofstream(path, std::ios::binary) << std::string(size, '\x5a');
  ::chmod(path.c_str(), mode);
}

// A small tmpfs of its own, unmounted whatever happens.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at, size_t bytes) : m_at(at) {
    // The mount point has to exist before mount is called. A failed mount is only remembered, not
    // reported as a test failure, so that the caller can skip the test.
    fs::create_directory(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.c_str()) == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if a file on it is still open, as it may be
    // when a test stops early. The object must be declared after the TempDir that holds it, so
    // that the unmount comes before that directory goes.
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }

  // Fills the disk until `free_bytes` are left (rounded to its pages).
  void LeaveFree(size_t free_bytes) {
    // The old filler goes first so that its space counts as available again; otherwise a second
    // call would measure the disk as it was already filled. The ASSERT macros below need a void
    // function and return from this helper alone, not from the calling test.
    fs::remove(m_at + "/filler");
    struct statvfs info;
    ASSERT_EQ(::statvfs(m_at.c_str(), &info), 0);
    const size_t available = info.f_bavail * info.f_frsize;
    ASSERT_GE(available, free_bytes);
    std::ofstream out(m_at + "/filler", std::ios::binary);
    // The filler takes everything but the wanted rest: with 2097152 bytes available and 4096 to
    // leave, it is 2093056 bytes long. The check above keeps this subtraction from wrapping
    // around.
    const std::string block(available - free_bytes, '\0');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Closing flushes the stream's buffer, and a write that does not fit may fail only then, so
    // the state is checked after the close.
    out.close();
    ASSERT_TRUE(out.good());
  }
  void Empty(const std::string& keep = "") {
    for (const auto& e : fs::directory_iterator(m_at))
      if (e.path().filename() != keep) fs::remove_all(e.path());
  }

 private:
  std::string m_at;
  bool m_mounted = false;
};

// A disk that fills at every point of a transfer: into a new store the
// result is 0 with all the new content, or -1 with no store and no key;
// into an existing store without passwords it is 0 with the new content,
// or -1 with the old content and still no key.
TEST(StorePromises, FullDiskAtEveryPointLeavesHonestOutcomes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  SmallDisk disk(dir.Path("disk"), 2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount tmpfs here";
  const std::string store = dir.Path("disk") + "/history.db";
  // Both histories lie in the outer directory, not on the small disk, so they take none of its
  // space and survive each Empty.
  const std::string fresh_history =
      dir.Write("new.xml", MakeHistory(1000, 20, true, "new"));
  const std::string old_history =
      dir.Write("old.xml", MakeHistory(300, 5, false, "old"));

  // The outcomes on a roomy disk.
  ASSERT_EQ(Transfer(old_history, store), 0);
  const StoreCounts old_counts = CountsOf(store);
  disk.Empty();
  ASSERT_EQ(Transfer(fresh_history, store), 0);
  const StoreCounts new_counts = CountsOf(store);
  ASSERT_EQ(new_counts.items, 1000u);
  // An estimate of the room one transfer takes, used only to bound the sweep below: it goes up to
  // twice this value unless it ends sooner.
  const uintmax_t needed = fs::file_size(store) + 64 * 1024;

  int successes = 0, failures = 0;
  for (bool existing : {false, true}) {
    // Four successes in a row end the sweep for this kind of store, since more room is then taken
    // to change nothing. A failure sets the count back to 0, so one lucky size among failing ones
    // does not stop it.
    int in_a_row = 0;
    for (size_t free_bytes = 0; free_bytes <= 2 * needed && in_a_row < 4;
         free_bytes += 4096) {
      SCOPED_TRACE((existing ? "existing store, " : "new store, ") +
                   std::to_string(free_bytes) + " bytes free");
      disk.Empty();
      if (existing) {
        ASSERT_EQ(Transfer(old_history, store), 0);
      }
      // The disk is filled after the old store is in place, so free_bytes is the room left beyond
      // that store in the second round, and beyond an empty disk in the first.
      disk.LeaveFree(free_bytes);
      std::string error;
      const int32_t result = Transfer(fresh_history, store, 5000, &error);
      const bool has_key = fs::exists(store + ".key");
      // The names are taken while the filler is still there, which is why a clean failure into a
      // new store is expected to show exactly that one name: no database, journal, log or key.
      const std::vector<std::string> names = Names(dir.Path("disk"));
      // Reading a store needs room for its shared-memory file.
      fs::remove(dir.Path("disk") + "/filler");
      if (result == 0) {
        ++successes;
        ++in_a_row;
        // The same totals are expected whether or not an old store was there, so a transfer into
        // an existing store must replace its content and not add to it.
        ASSERT_TRUE(SameCounts(CountsOf(store), new_counts));
        ASSERT_TRUE(has_key);
        ASSERT_EQ(fs::file_size(store + ".key"), 32u);
      } else {
        ++failures;
        in_a_row = 0;
        ASSERT_EQ(result, -1);
        EXPECT_FALSE(error.empty());
        // The old history has no passwords, so a key found here could come only from the failed
        // transfer, in either round.
        ASSERT_FALSE(has_key) << error;
        if (existing) {
          ASSERT_TRUE(SameCounts(CountsOf(store), old_counts)) << error;
        } else {
          ASSERT_EQ(names, std::vector<std::string>{"filler"}) << error;
        }
      }
    }
  }
  // Guards against a sweep that proves little: the steps of 4096 bytes must have hit more than ten
  // failing sizes over both rounds, and at least one that had enough room.
  EXPECT_GT(failures, 10);
  EXPECT_GT(successes, 0);
  RecordProperty("failures", failures);
  RecordProperty("successes", successes);
}

// A process that dies while it makes the key leaves no key or a whole one,
// and the next run into the store works.
int g_crashAtStep = 0;

TEST(StorePromises, CrashWhileMakingTheKeyLeavesNoPartOfOne) {
  TempDir dir;
  const std::string history =
      dir.Write("old.xml", MakeHistory(6, 2, true, "a"));
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE("crash at step " + std::to_string(step));
    const std::string store = dir.Path("h" + std::to_string(step) + ".db");
    // Set before the fork, so the child finds the value in its copy of memory. The hook captures
    // nothing and reads the step from this global.
    g_crashAtStep = step;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The hook is installed in the child alone, so the parent's later transfer into the same
      // store runs through all the steps.
      g_keyFileStepForTesting = [](int at) {
        // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up, much as in a
        // real crash.
        if (at == g_crashAtStep) ::raise(SIGKILL);
      };
      SqliteStore s;
      RunTransfer(s, history.c_str(), store.c_str());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that does not reach the chosen step leaves through _exit(0) and fails here, so a
    // step that is no longer reported cannot pass unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    if (fs::exists(store + ".key")) {
      EXPECT_EQ(fs::file_size(store + ".key"), 32u);
    }
    // The key may appear under its final name only by step 3. After a crash at step 1 or 2 that
    // name must still be free.
    EXPECT_EQ(step == 3, fs::exists(store + ".key"));
    std::string error;
    EXPECT_EQ(Transfer(history, store, 5000, &error), 0) << error;
    EXPECT_EQ(CountsOf(store).items, 6u);
  }
}

// An empty key file, as a crash left one before keys were made whole,
// stands for no key: the first password replaces it with a whole key.
TEST(StorePromises, EmptyKeyFileIsReplaced) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Transfer(dir.Write("p.xml", MakeHistory(3, 1, false, "p")), store),
            0);
  // The first transfer carried no passwords and so needed no key; the empty file is planted beside
  // a store that has nothing sealed.
  WriteKey(store + ".key", 0600, 0);
  const std::string history = dir.Write("a.xml", MakeHistory(6, 2, true, "a"));
  std::string error;
  ASSERT_EQ(Transfer(history, store, 5000, &error), 0) << error;
  EXPECT_EQ(fs::file_size(store + ".key"), 32u);
  // The second run has to open the key that the first one wrote, which shows that the new key can
  // be read back and not just that it has the right size.
  EXPECT_EQ(Transfer(history, store, 5000, &error), 0) << error;
  size_t passwords = 0;
  StoreVisitor v;
  v.item = [&](uint32_t, uint32_t, const item_info& r) {
    passwords += r.password[0] != 0;
  };
  ReadStore(store, v, Passwords::kUnseal);
  // Items 0 and 3 of the six have passwords. The count is still 2 after two transfers of the same
  // history, because each replaces what the store held.
  EXPECT_EQ(passwords, 2u);
}

// A key made by a session that commits nothing under it goes with the
// session; one that a commit holds stays.
TEST(StorePromises, KeyOfARolledBackSessionIsRemoved) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string plain =
      dir.Write("plain.xml", MakeHistory(4, 1, false, "p"));
  ASSERT_EQ(Transfer(plain, store), 0);
  ASSERT_FALSE(fs::exists(store + ".key"));
  // The order matters: the rolled back round must leave no key, and the flushed round leaves one.
  // Run the other way round, the second session would start with a key it did not make.
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "rolled back");
    SqliteStore s;
    ASSERT_EQ(s.init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
    category_info root;
    ASSERT_EQ(s.get_root_info(&root), 0);
    auto item = std::make_unique<item_info>();
    std::memset(item.get(), 0, sizeof *item);
    // The item is added without a password first and gets it through the update below, so the key
    // is made in the middle of an open session, before any flush.
    ASSERT_EQ(s.add_item_to_category(root.id, item.get()), 0);
    CopyCountedText(&item->password_length, item->password, "secret");
    ASSERT_EQ(s.update_item_info(item.get()), 0);
    // The key file is on disk as soon as a password is stored, not at the flush. That is why
    // uninit has something to remove in the first round.
    ASSERT_TRUE(fs::exists(store + ".key"));
    if (flush) {
      ASSERT_EQ(s.flush_to_disk(), 0);
    }
    s.uninit();
    EXPECT_EQ(fs::exists(store + ".key"), flush);
  }
}

// A FIFO as the key is refused at once, without waiting for a writer.
TEST(StorePromises, FifoAsTheKeyIsRefusedWithoutHanging) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  // A history without passwords leaves the key's name free, so mkfifo can take it.
  const std::string history = dir.Write("a.xml", MakeHistory(4, 1, false, "a"));
  ASSERT_EQ(Transfer(history, store), 0);
  const std::string key = store + ".key";
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);

  std::atomic<bool> done{false}, unblocked{false};
  // The guard waits up to 300 times 10 ms, about 3 seconds, for the transfer to end. After that it
  // takes the transfer to be stuck.
  std::thread guard([&] {
    // Should init block on the FIFO, give it a writer so the test ends.
    for (int i = 0; i < 300 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading. A
    // valid descriptor therefore means that the store is sitting on the other end, and the bytes
    // written let its read return.
    const int fd = ::open(key.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      unblocked = true;
      const char bytes[32] = {};
      (void)!::write(fd, bytes, sizeof bytes);
      ::close(fd);
    }
  });
  std::string error;
  const int32_t result = Transfer(history, store, 5000, &error);
  // Set before the join, or the guard would sleep out its full time even when the store refused
  // the FIFO at once.
  done = true;
  guard.join();
  EXPECT_FALSE(unblocked) << "the store waited on the FIFO";
  EXPECT_EQ(result, -1);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// Files that another user owns or may change are refused with a reason,
// and left as they were; a store file others may only read is fine.
TEST(StorePromises, FilesNotSafelyOursAreRefused) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 54321;
  // What is there before the file under test is planted.
  enum Start { kNothing, kStoreWithoutKey, kStoreWithKey };
  // The prepare steps are plain function pointers, so their lambdas cannot capture; kOther is
  // constexpr and needs no capture. The kind defaults to kKey, and the cases about the store file
  // or its journal name their own.
  struct Case {
    const char* name;
    Start start;
    bool needs_root;
    void (*prepare)(const std::string& store, const std::string& key);
    const char* error;  // nullptr: accepted
    StoreErrorKind kind = StoreErrorKind::kKey;
  } cases[] = {
      {"key readable by others", kStoreWithoutKey, false,
       [](const std::string&, const std::string& k) { WriteKey(k, 0644); },
       "group or others (mode 0644)"},
      {"key readable by group", kStoreWithoutKey, false,
       [](const std::string&, const std::string& k) { WriteKey(k, 0640); },
       "group or others"},
      {"key writable by others", kStoreWithoutKey, false,
       [](const std::string&, const std::string& k) { WriteKey(k, 0602); },
       "group or others"},
      {"key of another user", kStoreWithoutKey, true,
       [](const std::string&, const std::string& k) {
         WriteKey(k, 0600);
         (void)!::chown(k.c_str(), kOther, kOther);
       },
       "owned by another user (uid 54321)"},
      {"key as a symbolic link", kStoreWithoutKey, false,
       [](const std::string& s, const std::string& k) {
         // The link points to a key file with a good size and mode, so the link itself is the one
         // thing left to refuse.
         WriteKey(s + ".real", 0600);
         fs::create_symlink(s + ".real", k);
       },
       "symbolic link"},
      {"key as a directory", kStoreWithoutKey, false,
       [](const std::string&, const std::string& k) {
         fs::create_directory(k);
       },
       "not a regular file"},
      {"key of 31 bytes", kStoreWithoutKey, false,
       [](const std::string&, const std::string& k) { WriteKey(k, 0600, 31); },
       "31 bytes instead of 32"},
      {"empty store file writable by everyone", kNothing, false,
       [](const std::string& s, const std::string&) {
         std::ofstream(s).close();
         ::chmod(s.c_str(), 0666);
       },
       "written by group or others (mode 0666)", StoreErrorKind::kFileRule},
      {"store writable by group", kStoreWithKey, false,
       [](const std::string& s, const std::string&) {
         ::chmod(s.c_str(), 0620);
       },
       "written by group or others", StoreErrorKind::kFileRule},
      {"empty store file of another user", kNothing, true,
       [](const std::string& s, const std::string&) {
         std::ofstream(s).close();
         ::chmod(s.c_str(), 0600);
         (void)!::chown(s.c_str(), kOther, kOther);
       },
       "owned by another user", StoreErrorKind::kFileRule},
      {"journal planted by others", kStoreWithKey, false,
       [](const std::string& s, const std::string&) {
         std::ofstream(s + "-journal") << "x";
         ::chmod((s + "-journal").c_str(), 0666);
       },
       "-journal may be written by group or others", StoreErrorKind::kFileRule},
      {"store readable by others", kStoreWithKey, false,
       [](const std::string& s, const std::string&) {
         ::chmod(s.c_str(), 0644);
       },
       nullptr, StoreErrorKind::kNone},
  };
  TempDir dir;
  const std::string history = dir.Write("a.xml", MakeHistory(6, 2, true, "a"));
  const std::string plain = dir.Write("p.xml", MakeHistory(3, 1, false, "p"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user takes root, so without it these cases are left out and the
    // rest still run.
    if (c.needs_root && !root) continue;
    const std::string store = dir.Path("s" + std::to_string(n++) + ".db");
    const std::string key = store + ".key";
    // The starting store is made by a transfer with passwords when it needs a key, and by one
    // without them when the case plants its own. The number in the name gives each case a fresh
    // store.
    if (c.start != kNothing) {
      ASSERT_EQ(Transfer(c.start == kStoreWithKey ? history : plain, store), 0);
    }
    c.prepare(store, key);
    // The state is recorded after prepare, so the comparison below is with the planted files and
    // not with the store as it was first made.
    const std::string store_before = ReadFileBytes(store);
    struct stat before;
    ASSERT_EQ(::lstat(store.c_str(), &before), 0);
    // symlink_status looks at the link and not at its target, so a link counts as present whatever
    // it points to.
    const bool key_there = fs::exists(fs::symlink_status(key));
    std::string error;
    StoreErrorKind kind;
    const int32_t result = Transfer(history, store, 5000, &error, &kind);
    EXPECT_EQ(kind, c.kind) << error;
    if (c.error == nullptr) {
      EXPECT_EQ(result, 0) << error;
      // An accepted store has been written to, so the checks below for unchanged files do not
      // apply to it.
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(store), store_before);
    struct stat after;
    ASSERT_EQ(::lstat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(fs::exists(fs::symlink_status(key)), key_there);
  }
}

// A new store and the files SQLite makes beside it are private whatever the
// umask.
TEST(StorePromises, NewStoreFilesArePrivate) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string history = dir.Write("a.xml", MakeHistory(6, 2, true, "a"));
  // With a umask of 0 nothing is masked off, so private modes must come from the store itself. The
  // destructor puts the old umask back even when an ASSERT leaves the test early, since it belongs
  // to the whole process.
  struct OpenUmask {
    mode_t old = ::umask(0);
    ~OpenUmask() { ::umask(old); }
  } open_umask;
  ASSERT_EQ(Transfer(history, store), 0);
  // SQLite removes the -wal and -shm files when the last connection closes, so a second session is
  // held open while their modes are checked.
  SqliteStore s;
  ASSERT_EQ(s.init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
  for (const std::string& p :
       {store, store + ".key", store + "-wal", store + "-shm"}) {
    SCOPED_TRACE(p);
    struct stat info;
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  s.uninit();
}

// A location that exists and is not a regular file is refused before
// anything is made beside it.
TEST(StorePromises, LocationThatIsNoRegularFileGetsNothingBesideIt) {
  TempDir dir;
  const std::string history = dir.Write("a.xml", MakeHistory(3, 1, false, "a"));
  // The link below points to this working store, so its refusal cannot be put down to a bad
  // target.
  ASSERT_EQ(Transfer(history, dir.Path("real.db")), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.Path("folder"));
  fs::create_symlink(dir.Path("real.db"), dir.Path("link.db"));
  struct Case {
    std::string location;
    const char* error;
  } cases[] = {
      {"/dev/null", "not a regular file"},
      {dir.Path("fifo"), "not a regular file"},
      {dir.Path("folder"), "not a regular file"},
      {dir.Path("link.db"), "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // Only names that are free beforehand are watched, so a file that was there already is neither
    // taken for the store's work nor removed.
    std::vector<std::string> beside;
    for (const char* suffix : {"-journal", "-wal", "-shm", ".key"})
      if (!fs::exists(c.location + suffix))
        beside.push_back(c.location + suffix);
    std::string error;
    EXPECT_EQ(Transfer(history, c.location, 5000, &error), -1);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    for (const std::string& p : beside) {
      EXPECT_FALSE(fs::exists(p)) << p;
      if (c.location == "/dev/null") fs::remove(p);  // not ours to keep
    }
  }
  // The names checked above lie beside the folder; this one covers files made inside it.
  EXPECT_TRUE(fs::is_empty(dir.Path("folder")));
}

// Another process writing the store: init says the store is busy, and the
// text outlives the transfer's error path.
TEST(StorePromises, BusyStoreIsReportedAsSuch) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string history = dir.Write("a.xml", MakeHistory(3, 1, false, "a"));
  ASSERT_EQ(Transfer(history, store), 0);
  SqliteDb other(store, SQLITE_OPEN_READWRITE);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. This second
  // connection in the same process stands in for another process, since SQLite keeps their locks
  // apart.
  other.Exec("BEGIN IMMEDIATE");
  std::string error;
  StoreErrorKind kind;
  // The short wait of 50 ms keeps the test quick: the lock is held until the ROLLBACK below, so a
  // longer wait would change nothing.
  EXPECT_EQ(Transfer(history, store, 50, &error, &kind), -1);
  EXPECT_NE(error.find("is busy: another process is reading or writing it"),
            std::string::npos)
      << error;
  EXPECT_EQ(kind, StoreErrorKind::kBusy);
  other.Exec("ROLLBACK");
  // The same transfer now succeeds, which shows that the lock alone was in the way and that the
  // failure left the store usable.
  EXPECT_EQ(Transfer(history, store, 50, &error, &kind), 0);
  EXPECT_EQ(error, "");
  EXPECT_EQ(kind, StoreErrorKind::kNone);
}

// The exported text, as a host finds it: empty after a good session, the
// cause after a failed one, afresh with every init.
TEST(StorePromises, ExportedLastError) {
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so the calls below go through
  // the addresses that dlsym returns.
  void* library = ::dlopen(VANTRY_MANAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Text = const char* (*)();
  using Init = int32_t (*)(const char*, uint32_t);
  using Uninit = int32_t (*)();
  auto last_error =
      reinterpret_cast<Text>(::dlsym(library, "vantry_manage_last_error"));
  auto init = reinterpret_cast<Init>(::dlsym(library, "init"));
  auto uninit = reinterpret_cast<Uninit>(::dlsym(library, "uninit"));
  ASSERT_TRUE(last_error && init && uninit);
  EXPECT_STREQ(last_error(), "");
  TempDir dir;
  const std::string folder = dir.Path("folder");
  fs::create_directory(folder);
  EXPECT_EQ(init(folder.c_str(), static_cast<uint32_t>(folder.size())), -1);
  // The text is read after uninit on purpose: a host that closes the session first must still be
  // able to learn the cause.
  uninit();
  EXPECT_EQ(std::string(last_error()),
            "the store location " + folder + " is not a regular file");
  const std::string store = dir.Path("h.db");
  EXPECT_EQ(init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
  EXPECT_STREQ(last_error(), "");
  uninit();
  ::dlclose(library);
}

// Counts the syncs of each file SQLite opens through the default VFS.
struct SyncCounter {
  // All state is static because SQLite calls plain functions that know nothing of a SyncCounter
  // object. Two counters alive at once would therefore share and overwrite it.
  static sqlite3_vfs* inner;
  static sqlite3_vfs vfs;
  static sqlite3_io_methods methods;
  static int wal_syncs;

  // SQLite hands over one block of memory per file: this header comes first and the inner VFS's
  // own file object follows it. The base must stay the first member, because SQLite's pointer to
  // it is cast back to File.
  struct File {
    sqlite3_file base;
    bool is_wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* F(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  // Opens the file through the inner VFS and then puts the forwarding methods in front of it. The
  // inner VFS gets its own pointer, not the copy's, and its file object lies behind the header.
  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file,
                  int flags, int* out_flags) {
    File* f = F(file);
    // SQLite calls xClose after a failed open if pMethods is set. It is cleared first and set
    // below only when the inner file has methods to forward to, so Close does not follow a null
    // pointer.
    f->base.pMethods = nullptr;
    f->is_wal = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = inner->xOpen(inner, name, f->real(), flags, out_flags);
    if (f->real()->pMethods) f->base.pMethods = &methods;
    return rc;
  }
  static int Close(sqlite3_file* f) {
    return F(f)->real()->pMethods->xClose(F(f)->real());
  }
  static int Sync(sqlite3_file* f, int flags) {
    // Counted before the call is passed on, so a sync that fails is counted too. Syncs of the
    // database and of other files are forwarded without counting.
    if (F(f)->is_wal) ++wal_syncs;
    return F(f)->real()->pMethods->xSync(F(f)->real(), flags);
  }
// Each use makes one method that passes its arguments on to the inner file; args must name r, the
// inner file, in place of f. ShmBarrier is written out below because it returns nothing.
#define VANTRY_FORWARD(name, params, args) \
  static int name params {                 \
    sqlite3_file* r = F(f)->real();        \
    return r->pMethods->x##name args;      \
  }
  VANTRY_FORWARD(Read, (sqlite3_file * f, void* p, int n, sqlite3_int64 o),
                 (r, p, n, o))
  VANTRY_FORWARD(Write,
                 (sqlite3_file * f, const void* p, int n, sqlite3_int64 o),
                 (r, p, n, o))
  VANTRY_FORWARD(Truncate, (sqlite3_file * f, sqlite3_int64 n), (r, n))
  VANTRY_FORWARD(FileSize, (sqlite3_file * f, sqlite3_int64* n), (r, n))
  VANTRY_FORWARD(Lock, (sqlite3_file * f, int l), (r, l))
  VANTRY_FORWARD(Unlock, (sqlite3_file * f, int l), (r, l))
  VANTRY_FORWARD(CheckReservedLock, (sqlite3_file * f, int* o), (r, o))
  VANTRY_FORWARD(FileControl, (sqlite3_file * f, int op, void* a), (r, op, a))
  VANTRY_FORWARD(SectorSize, (sqlite3_file * f), (r))
  VANTRY_FORWARD(DeviceCharacteristics, (sqlite3_file * f), (r))
  VANTRY_FORWARD(ShmMap,
                 (sqlite3_file * f, int i, int n, int w, void volatile** p),
                 (r, i, n, w, p))
  VANTRY_FORWARD(ShmLock, (sqlite3_file * f, int o, int n, int fl),
                 (r, o, n, fl))
  VANTRY_FORWARD(ShmUnmap, (sqlite3_file * f, int d), (r, d))
  VANTRY_FORWARD(Fetch, (sqlite3_file * f, sqlite3_int64 o, int n, void** p),
                 (r, o, n, p))
  VANTRY_FORWARD(Unfetch, (sqlite3_file * f, sqlite3_int64 o, void* p),
                 (r, o, p))
#undef VANTRY_FORWARD
  static void ShmBarrier(sqlite3_file* f) {
    F(f)->real()->pMethods->xShmBarrier(F(f)->real());
  }

  // Starts from a copy of the default VFS, so calls that open no file, such as delete or access,
  // go straight to the original functions. Stores opened while this object lives use the copy, so
  // it must be made before their init.
  SyncCounter() {
    inner = sqlite3_vfs_find(nullptr);
    vfs = *inner;
    vfs.zName = "vantry-sync-counter";
    // SQLite allocates this many bytes for each file, so it has to cover both the header and the
    // inner file object. Without the inner size, the inner VFS would write past the end of the
    // block.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + inner->szOsFile;
    vfs.xOpen = Open;
    vfs.pNext = nullptr;
    // The entries must stand in the order of sqlite3_io_methods. Version 3 tells SQLite that the
    // shared-memory methods and Fetch and Unfetch are present; write-ahead mode normally needs the
    // former.
    methods = {3,
               Close,
               Read,
               Write,
               Truncate,
               Sync,
               FileSize,
               Lock,
               Unlock,
               CheckReservedLock,
               FileControl,
               SectorSize,
               DeviceCharacteristics,
               ShmMap,
               ShmLock,
               ShmBarrier,
               ShmUnmap,
               Fetch,
               Unfetch};
    // The 1 makes this the default VFS, which a database opened without a VFS name then uses.
    sqlite3_vfs_register(&vfs, 1);
  }
  ~SyncCounter() {
    sqlite3_vfs_unregister(&vfs);
    // Registering the inner VFS again with 1 makes it the default once more, so later tests run
    // without the counter.
    sqlite3_vfs_register(inner, 1);
  }
};
sqlite3_vfs* SyncCounter::inner = nullptr;
sqlite3_vfs SyncCounter::vfs;
sqlite3_io_methods SyncCounter::methods;
int SyncCounter::wal_syncs = 0;

// With the write-ahead log, only a synced log makes a commit survive a
// power cut: every flush syncs it.
TEST(StorePromises, FlushSyncsTheLog) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string history = dir.Write("a.xml", MakeHistory(5, 1, true, "a"));
  ASSERT_EQ(Transfer(history, store), 0);  // a store in write-ahead mode now
  // Declared before the store so that it is destroyed after it: the store's files must be closed
  // while their methods are still registered. The transfer above is finished by now and adds
  // nothing to the count.
  SyncCounter counter;
  SqliteStore s;
  ASSERT_EQ(s.init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
  for (int flush = 0; flush < 2; ++flush) {
    SCOPED_TRACE(flush);
    category_info root, cat;
    ASSERT_EQ(s.get_root_info(&root), 0);
    std::memset(&cat, 0, sizeof cat);
    ASSERT_EQ(s.add_category_to_category(root.id, &cat), 0);
    // Reset after the category is added, so the count covers the flush alone and not a sync made
    // earlier in the session.
    SyncCounter::wal_syncs = 0;
    ASSERT_EQ(s.flush_to_disk(), 0);
    EXPECT_GE(SyncCounter::wal_syncs, 1);
  }
  s.uninit();
}

// Scans this process's memory for a needle, leaving out the needle itself.
bool InMemory(const unsigned char* needle, size_t size) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    // Only regions that are both readable and writable are searched: reading others could fault,
    // and data the program stored at run time lies in writable ones.
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (line.find('[') != std::string::npos &&
        line.find("[heap]") == std::string::npos &&
        line.find("[stack]") == std::string::npos)
      continue;  // vvar and the like
    // A line of the map starts with a range such as 1000-3000, both in hexadecimal; that one gives
    // 0x2000 bytes, and the end address is not part of it.
    const size_t dash = range.find('-');
    auto* from = reinterpret_cast<const unsigned char*>(
        std::stoull(range.substr(0, dash), nullptr, 16));
    auto* to = reinterpret_cast<const unsigned char*>(
        std::stoull(range.substr(dash + 1), nullptr, 16));
    // Regions above 1 GiB are passed over to keep the scan short, so a copy in one of them would
    // not be found.
    if (to - from > (1l << 30)) continue;
    // After the needle itself is met, the search goes on one byte further, so a second copy in the
    // same region is still found, even one that overlaps the first.
    for (const unsigned char* p = from; p + size <= to;) {
      const void* hit = memmem(p, static_cast<size_t>(to - p), needle, size);
      if (!hit) break;
      if (hit != needle) return true;
      p = static_cast<const unsigned char*>(hit) + 1;
    }
  }
  return false;
}

// After a session that sealed and opened a password, neither the key nor
// the clear text is left anywhere in memory.
TEST(StorePromises, NoKeyOrPasswordLeftInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is too large to scan";
#endif
  TempDir dir;
  const std::string store = dir.Path("h.db");
  // Built a byte at a time so no other copy of it exists.
  unsigned char secret[40];
  // The letters step by 7 through the alphabet: A, H, O, V, then C, as 28 % 26 is 2. Since 7 and
  // 26 share no factor, a letter comes back only after 26 places, so the 24 bytes searched for
  // later do not repeat within themselves.
  for (size_t i = 0; i < sizeof secret; ++i)
    secret[i] = static_cast<unsigned char>('A' + (i * 7) % 26);
  {
    SqliteStore s;
    ASSERT_EQ(s.init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
    category_info root;
    ASSERT_EQ(s.get_root_info(&root), 0);
    auto item = std::make_unique<item_info>();
    std::memset(item.get(), 0, sizeof *item);
    ASSERT_EQ(s.add_item_to_category(root.id, item.get()), 0);
    item->password_length = sizeof secret;
    std::memcpy(item->password, secret, sizeof secret);
    ASSERT_EQ(s.update_item_info(item.get()), 0);
    // Clears the test's own copy before the item is freed; otherwise the scan would find it and
    // blame the store.
    sodium_memzero(item->password, sizeof item->password);
    // The password has to be committed here, or the second init would find nothing sealed to try
    // the key on.
    ASSERT_EQ(s.flush_to_disk(), 0);
    s.uninit();
    // Opening the store again unseals a password to try the key.
    ASSERT_EQ(s.init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
    s.uninit();
  }
  size_t unsealed = 0;
  StoreVisitor v;
  v.item = [&](uint32_t, uint32_t, const item_info& r) {
    // Compared in place, without copying the password into a string that would leave another trace
    // in memory.
    unsealed += std::memcmp(r.password, secret, sizeof secret) == 0;
  };
  ReadStore(store, v, Passwords::kUnseal);
  EXPECT_EQ(unsealed, 1u);

  unsigned char key[32];
  // Read with the plain system call straight into the array, because a stream would leave a second
  // copy of the key in its buffer.
  const int fd = ::open((store + ".key").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::read(fd, key, sizeof key), 32);
  ::close(fd);
  // The first 16 bytes of a freed block are the allocator's; look for the
  // rest.
  EXPECT_FALSE(InMemory(secret + 16, sizeof secret - 16));
  // The array's own bytes are the needle and do not count as a find, so a hit means that a copy of
  // the key's last 16 bytes lies somewhere else.
  EXPECT_FALSE(InMemory(key + 16, sizeof key - 16));
  sodium_memzero(key, sizeof key);
}

}  // namespace
}  // namespace vantry
