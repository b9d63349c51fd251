#include "tools/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string_view>
#include <vector>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "vantry_manage/password_box.h"
#include "vantry_manage/store_files.h"

namespace vantry {
namespace {

constexpr char kScratchPrefix[] = "vantry-check-";
// The files a scratch store makes in its folder (check_command.cc).
constexpr const char* kScratchFiles[] = {"expected.db", "expected.db.key",
                                         "expected.db-wal", "expected.db-shm",
                                         "expected.db-journal"};

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether rest is six characters of mkstemp's, then nothing or one of the
// files SQLite keeps beside a database. A word of lower-case letters
// (history.db.bak.backup) is a name a user gave, not a random one.
bool IsTempTail(std::string_view rest) {
  if (rest.size() < 6) return false;
  bool word = true;
  for (size_t i = 0; i < 6; ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (!std::isalnum(c)) return false;
    word = word && std::islower(c);
  }
  if (word) return false;
  rest.remove_prefix(6);
  return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The names in folder, or none when it cannot be read.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
  ::closedir(dir);
  return names;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

int g_scratchFd = -1;
std::string g_scratchPath;

// Removes the files in folder named prefix followed by a temporary file's
// tail (with a database's side files where databases is set).
void RemoveTemporaryFiles(const std::string& folder, const std::string& prefix,
                          bool databases) {
  for (const std::string& name : Names(folder)) {
    if (!StartsWith(name, prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (!IsTempTail(rest) || (!databases && rest.size() != 6)) continue;
    const std::string path = Join(folder, name);
    struct stat info;
    // mkstemp makes them 0600, with one name.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0600 ||
        info.st_nlink != 1)
      continue;
    if (::unlink(path.c_str()) == 0)
      PrintWarning("removed " + Printable(path) +
                   ", left behind by an earlier command that was killed");
  }
}

// The files in folder named prefix and six characters of mkstemp's that
// are regular files of this user.
std::vector<std::string> SecondNames(const std::string& folder,
                                     const std::string& prefix) {
  std::vector<std::string> paths;
  for (const std::string& name : Names(folder)) {
    if (!StartsWith(name, prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.size() != 6 || !IsTempTail(rest)) continue;
    const std::string path = Join(folder, name);
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid())
      paths.push_back(path);
  }
  return paths;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A restore killed in its switch: before it, the second name is the
// store's own and goes; after it, the replaced store takes the backup's
// name, as the restore would have done.
void FinishRestores(const std::string& store) {
  const std::string backup = store + ".bak";
  for (const std::string& kept :
       SecondNames(FolderOf(store), BaseName(ReplacedStorePrefix(store)))) {
    if (SameFile(kept, store)) {
      for (const char* suffix : kSideFileSuffixes)
        ::rename((kept + suffix).c_str(), (store + suffix).c_str());
      ::unlink(kept.c_str());
      continue;
    }
    if (::rename(kept.c_str(), backup.c_str()) != 0) continue;
    for (const char* suffix : kSideFileSuffixes)
      ::rename((kept + suffix).c_str(), (backup + suffix).c_str());
    PrintWarning("a restore of " + Printable(store) +
                 " was killed after its switch: what the store held before "
                 "it is now " +
                 Printable(backup));
  }
}

// The older backup a run keeps until it succeeds: a second name of
// STORE.bak goes; one that STORE.bak no longer is stays, as the run that
// kept it did not succeed, and the user is told.
void LookAtOlderBackups(const std::string& store) {
  const std::string backup = store + ".bak";
  for (const std::string& older :
       SecondNames(FolderOf(store), BaseName(OlderBackupPrefix(store)))) {
    if (SameFile(older, backup))
      ::unlink(older.c_str());
    else
      PrintWarning(Printable(older) + " is the backup before " +
                   Printable(backup) +
                   ", kept from a run that was killed; remove it when it "
                   "is no longer needed");
  }
}

}  // namespace

namespace {

// Draws with make until the six characters it chose pass IsTempTail.
template <typename Make>
bool DrawOwnName(std::string* pattern, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = *pattern;
    if (!make(&name)) return false;
    if (IsTempTail(std::string_view(name).substr(name.size() - 6))) {
      *pattern = name;
      return true;
    }
  }
  return false;
}

}  // namespace

int MakeOwnTemporaryFile(std::string* pattern) {
  int fd = -1;
  DrawOwnName(pattern, [&fd](std::string* name) {
    fd = ::mkstemp(name->data());
    if (fd < 0) return false;
    if (!IsTempTail(std::string_view(*name).substr(name->size() - 6))) {
      ::unlink(name->c_str());
      ::close(fd);
      fd = -1;
    }
    return true;
  });
  return fd;
}

bool MakeOwnTemporaryFolder(std::string* pattern) {
  return DrawOwnName(pattern, [](std::string* name) {
    if (::mkdtemp(name->data()) == nullptr) return false;
    if (!IsTempTail(std::string_view(*name).substr(name->size() - 6)))
      ::rmdir(name->c_str());
    return true;
  });
}

std::string ReplacedStorePrefix(const std::string& store) {
  return store + ".replaced-";
}

std::string OlderBackupPrefix(const std::string& store) {
  return store + ".bak.older-";
}

void RemoveLeftoversOf(const std::string& store) {
  const std::string folder = FolderOf(store), base = BaseName(store);
  FinishRestores(store);
  LookAtOlderBackups(store);
  RemoveTemporaryFiles(folder, base + ".bak.", true);
  RemoveTemporaryFiles(folder, base + ".restore-", true);
  // A key the store was making (it renames it into place when whole).
  const std::string key = PasswordBox::KeyPathFor(store);
  RemoveTemporaryFiles(FolderOf(key), BaseName(key) + ".", false);
}

void GuardScratchFolder(const std::string& path) {
  if (path.empty()) return;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  g_scratchFd = fd;
  g_scratchPath = path;
  RemoveFolderOnInterrupt(path);

  const std::string folder = FolderOf(path), own = BaseName(path);
  for (const std::string& name : Names(folder)) {
    if (name == own || !StartsWith(name, kScratchPrefix) ||
        name.size() != sizeof kScratchPrefix - 1 + 6 ||
        !IsTempTail(std::string_view(name).substr(sizeof kScratchPrefix - 1)))
      continue;
    const std::string other = Join(folder, name);
    struct stat info;
    if (::lstat(other.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
      continue;
    const int other_fd =
        ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (other_fd < 0) continue;
    // A live check holds its folder's lock for as long as it runs.
    if (::flock(other_fd, LOCK_EX | LOCK_NB) == 0) {
      // The folder was made for its check alone: all its files go.
      for (const std::string& file : Names(other)) {
        struct stat file_info;
        if (::fstatat(other_fd, file.c_str(), &file_info,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(file_info.st_mode))
          ::unlinkat(other_fd, file.c_str(), 0);
      }
      if (::rmdir(other.c_str()) == 0)
        PrintWarning("removed " + Printable(other) +
                     ", left behind by an earlier check that was killed");
    }
    ::close(other_fd);
  }
}

void ReleaseScratchFolder(const std::string& path) {
  if (path.empty() || path != g_scratchPath) return;
  KeepOnInterrupt(path);
  ::close(g_scratchFd);
  g_scratchFd = -1;
  g_scratchPath.clear();
}

}  // namespace vantry
