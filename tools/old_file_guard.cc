/*
 * Holds an old history against a store and returns a sentence naming the clash, or nothing. One
 * stat of the old file is compared with the store and then with each companion path, so the most
 * exact message wins. The header test comes last: a store or its backup would pass it too, and get
 * the vaguer text.
 */
#include "tools/old_file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tools/cli.h"
#include "vantry_manage/password_box.h"

namespace vantry {
namespace {

// stat follows symbolic links, so a link to the store matches as well; a path that does not exist
// matches nothing.
bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b;
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether the file starts as every SQLite database does.
bool HasDatabaseHeader(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char header[16];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  // The literal has 15 characters, so its closing NUL is the 16th byte compared. A file shorter
  // than 16 bytes is no database here.
  return got == static_cast<ssize_t>(sizeof header) &&
         std::memcmp(header, "SQLite format 3", sizeof header) == 0;
}

}  // namespace

std::string OldFileIsStoreProblem(const std::string& old_history,
                                  const std::string& store) {
  struct stat old;
  if (::stat(old_history.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
    return {};
  const std::string o = Printable(old_history), s = Printable(store);
  if (SameFile(old, store))
    return o + " and " + s +
           " are the same file: the old history would replace the store "
           "with nothing";
  const struct {
    std::string path;
    const char* what;
  } beside[] = {
      {PasswordBox::KeyPathFor(store), "key file"},
      {store + "-wal", "write-ahead log"},
      {store + "-journal", "journal"},
      {store + "-shm", "shared-memory file"},
      {store + ".bak", "backup"},
      {store + ".lock", "lock file"},
  };
  for (const auto& file : beside)
    if (SameFile(old, file.path))
      return o + " is the " + file.what + " of the store " + s +
             ", not an old history file";
  if (HasDatabaseHeader(old_history))
    return o +
           " is a SQLite database (a history store?), not an old history "
           "file";
  return {};
}

}  // namespace vantry
