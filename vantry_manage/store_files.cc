#include "vantry_manage/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vantry_manage/file_descriptor.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_error.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

[[noreturn]] void Refuse(const std::string& text) {
  throw StoreError(StoreErrorKind::kFileRule, text);
}

// A database header's big-endian 32-bit word at offset.
int64_t HeaderWord(const unsigned char* header, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(header[offset]) << 24 |
                              header[offset + 1] << 16 |
                              header[offset + 2] << 8 | header[offset + 3]);
}

// A side file made ours before SQLite opens it (see ClaimSideFiles).
void Claim(SqliteDb& db, const std::string& file,
           const std::string& in_use_when_filled = "") {
  SqliteDb::MadeFile* made = &db.NoteMadeFile(file);
  made->in_use_when_filled = in_use_when_filled;
  const int fd = ::open(
      file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat info;
  if (fd >= 0) {
    const bool ok = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &info) == 0;
    ::close(fd);
    if (ok) {
      made->dev = info.st_dev;
      made->ino = info.st_ino;
    }
    return;
  }
  if (errno != EEXIST) return;  // SQLite says what is wrong, if anything
  if (::lstat(file.c_str(), &info) == 0) CheckStoreFile(file, info);
}

// Checks the side files of the store at path (whose real path is base)
// that this process holds open, as /proc lists them in fds; closes fds.
void ScanOpenSideFiles(DIR* fds, const std::string& path,
                       const std::string& base) {
  struct Close {
    DIR* dir;
    ~Close() { ::closedir(dir); }
  } close_fds{fds};
  while (const dirent* entry = ::readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string name(target, static_cast<size_t>(n));
    const std::string removed = " (deleted)";
    if (name.size() > removed.size() &&
        name.compare(name.size() - removed.size(), removed.size(), removed) ==
            0)
      name.resize(name.size() - removed.size());
    for (const char* suffix : kSideFileSuffixes) {
      if (name != base + suffix) continue;
      struct stat info;
      if (::fstat(std::atoi(entry->d_name), &info) == 0)
        CheckStoreFile(path + suffix, info);
    }
  }
}

}  // namespace

std::array<std::string, 3> SideFilesOf(const std::string& path) {
  return {path + kSideFileSuffixes[0], path + kSideFileSuffixes[1],
          path + kSideFileSuffixes[2]};
}

// SQLite would take in whatever another user put in any of these files.
void CheckStoreFile(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode))
    Refuse("the store location " + path +
           " is a symbolic link; it must be a regular file");
  if (!S_ISREG(info.st_mode))
    Refuse("the store location " + path + " is not a regular file");
  if (info.st_uid != ::geteuid()) {
    // A journal or log of another user's was put there, by mistake or not.
    bool side = false;
    for (const char* suffix : kSideFileSuffixes) {
      const size_t n = std::strlen(suffix);
      side = side ||
             (path.size() > n && path.compare(path.size() - n, n, suffix) == 0);
    }
    Refuse("the store " + path + " is owned by another user (uid " +
           std::to_string(info.st_uid) +
           "); it must belong to the user running the store" +
           (side ? "; if no process of yours is using the store, remove it "
                   "(it is not the store's)"
                 : ""));
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    Refuse("the store " + path + " may be written by group or others (mode " +
           Octal(info.st_mode) + ")");
}

void CheckSideFiles(const std::string& path) {
  for (const std::string& side : SideFilesOf(path)) {
    struct stat info;
    if (::lstat(side.c_str(), &info) == 0) CheckStoreFile(side, info);
  }
}

void CheckStoreFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const std::string named =
      folder == "." ? "the current folder" : "the folder " + folder;
  const uid_t me = ::geteuid();
  if (info.st_uid != me && info.st_uid != 0)
    Refuse("the store " + path + " is in " + named +
           ", which belongs to another user (uid " +
           std::to_string(info.st_uid) +
           "), who could replace its files; keep the store in a folder of "
           "your own");
  const bool group_writes =
      (info.st_mode & S_IWGRP) && !IsOwnPrivateGroup(info.st_gid);
  if ((group_writes || (info.st_mode & S_IWOTH)) && !(info.st_mode & S_ISVTX))
    Refuse("the store " + path + " is in " + named +
           ", which group or others may write (mode " + Octal(info.st_mode) +
           "): another user could put a journal or log of their own beside "
           "it, which SQLite would take into the store; keep the store in a "
           "folder only you can write (chmod go-w), or in a sticky one such "
           "as /tmp");
}

bool IsOwnPrivateGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  // The reentrant calls: a host may call the store from any thread.
  std::vector<char> buffer(16384);
  passwd user;
  passwd* found_user = nullptr;
  group own;
  group* found_group = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size() / 2,
                   &found_user) != 0 ||
      found_user == nullptr ||
      ::getgrgid_r(gid, &own, buffer.data() + buffer.size() / 2,
                   buffer.size() / 2, &found_group) != 0 ||
      found_group == nullptr)
    return false;
  if (std::strcmp(own.gr_name, user.pw_name) != 0) return false;
  for (char** member = own.gr_mem; *member; ++member)
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  return true;
}

void CheckPathLength(const std::string& path) {
  std::string full = path;
  if (path.empty() || path[0] != '/') {
    // As SQLite makes it: the current folder in front.
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) return;
    full = std::string(here) + "/" + path;
    std::free(here);
  }
  if (full.size() > kMaxStorePathBytes)
    Refuse("the store location " + path +
           " is too long for SQLite: its full path has " +
           std::to_string(full.size()) + " bytes, at most " +
           std::to_string(kMaxStorePathBytes) +
           " can be opened; use a shorter path");
}

void ClaimSideFiles(SqliteDb& db) {
  Claim(db, db.path() + "-journal");
  ClaimLogFiles(db);
}

// Made empty, they go again when the connection closes unless a connection
// in write-ahead mode uses them (it fills the shared-memory file); SQLite
// removes them when the last such connection closes.
void ClaimLogFiles(SqliteDb& db) {
  const std::string shm = db.path() + "-shm";
  Claim(db, db.path() + "-wal", shm);
  Claim(db, shm);
}

void HoldCheckpoints(SqliteDb& db) {
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void ConfirmSideFiles(SqliteDb& db) {
  const std::string& path = db.path();
  CheckSideFiles(path);
  // The files this process holds open by those names, also one removed
  // since it was opened: the names alone may meanwhile name other files.
  std::string base;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    try {
      base = real;
    } catch (...) {
      std::free(real);
      throw;
    }
    std::free(real);
  }
  DIR* fds = base.empty() ? nullptr : ::opendir("/proc/self/fd");
  // Without /proc the names are all there is to look at.
  if (fds != nullptr) ScanOpenSideFiles(fds, path, base);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

void ReleaseCheckpointsIfOurs(SqliteDb& db) noexcept {
  try {
    ConfirmSideFiles(db);
  } catch (...) {
  }
}

bool HasUnfinishedJournal(const std::string& path) {
  const std::string journal = path + "-journal";
  struct stat info;
  if (::lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size == 0 || info.st_uid != ::geteuid())
    return false;
  // Only a journal that starts with SQLite's journal mark holds anything
  // to roll back: one whose header was zeroed (PRAGMA journal_mode=PERSIST),
  // never written, or is no journal at all holds nothing, and is left as it
  // is rather than opened (and removed) by SQLite.
  static constexpr unsigned char kJournalMark[8] = {0xd9, 0xd5, 0x05, 0xf9,
                                                    0x20, 0xa1, 0x63, 0xd7};
  const FileDescriptor fd(
      ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  unsigned char mark[sizeof kJournalMark] = {};
  return fd.ok() &&
         ::pread(fd.get(), mark, sizeof mark, 0) ==
             static_cast<ssize_t>(sizeof mark) &&
         std::memcmp(mark, kJournalMark, sizeof mark) == 0;
}

// Looked at before anything is made beside it: a device or FIFO as the
// store would get its journal and key file created next to it.
bool LookOrCreateStoreFile(const std::string& path, struct stat* info) {
  for (int attempt = 0;; ++attempt) {
    if (::lstat(path.c_str(), info) == 0) {
      CheckStoreFile(path, *info);
      return false;
    }
    if (errno != ENOENT)
      throw StoreError("cannot reach the store location " + path + ": " +
                       std::strerror(errno));
    // Made by us so it starts with mode 0600, whatever the umask.
    FileDescriptor fd(
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      // Made by someone else since the look: look again, once.
      if (errno == EEXIST && attempt == 0) continue;
      if (errno == ENOSPC || errno == EDQUOT)
        throw StoreError(StoreErrorKind::kDiskFull,
                         "the disk is full: cannot create the store " + path);
      throw StoreError("cannot create the store " + path + ": " +
                       std::strerror(errno));
    }
    const bool ok =
        ::fchmod(fd.get(), 0600) == 0 && ::fstat(fd.get(), info) == 0;
    fd.Close();
    if (!ok) {
      ::unlink(path.c_str());
      throw StoreError("cannot create the store " + path);
    }
    return true;
  }
}

StoreHeader ReadStoreHeader(const unsigned char* bytes, size_t size) {
  if (size < kStoreHeaderBytes ||
      std::memcmp(bytes, "SQLite format 3", 16) != 0)
    return StoreHeader::kNotDatabase;
  // PRAGMA application_id, where SQLite keeps it.
  const int64_t app = HeaderWord(bytes, 68);
  if (app == 0) return StoreHeader::kUnmarked;
  return app == kStoreApplicationId ? StoreHeader::kOurs
                                    : StoreHeader::kForeign;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace vantry
