/*
 * Sorts what can keep an old history from being read into one state, then words that state for the
 * user. LookAtOldFile goes from the name to the type, the size, the open and last the lock, and
 * the first obstacle decides. The result carries no descriptor, so it tells only how things stood
 * at the time of the look.
 */
#include "tools/old_history_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/cli.h"
#include "vantry_manage/file_descriptor.h"

namespace vantry {

OldFileLook LookAtOldFile(const std::string& path) {
  OldFileLook look;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that an earlier part of the path is a file, as in old.html/x, so nothing can
    // exist under that name either.
    if (errno == ENOENT || errno == ENOTDIR) {
      look.state = OldFileState::kMissing;
      // A link whose file is gone is a mistake to name, not "no such file".
      struct stat link;
      if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // readlink adds no NUL and returns the length it wrote: a 5-byte target gets a 6-byte
        // buffer, which is then cut to 5.
        std::string target(static_cast<size_t>(link.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
        target.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // The "?" keeps link_target from being empty, which OldFileMessage takes to mean that
        // there is no link.
        look.link_target = target.empty() ? "?" : target;
      }
    } else {
      look.state = OldFileState::kUnreadable;
      look.reason = std::strerror(errno);
    }
    return look;
  }
  if (S_ISDIR(info.st_mode)) {
    look.state = OldFileState::kDirectory;
    return look;
  }
  if (!S_ISREG(info.st_mode)) {
    look.state = OldFileState::kNotRegular;
    return look;
  }
  // The limit itself passes: 4294967295 bytes are accepted, 4294967296 are not.
  if (static_cast<uint64_t>(info.st_size) > kMaxOldHistoryBytes) {
    look.state = OldFileState::kTooLarge;
    look.size = static_cast<uint64_t>(info.st_size);
    return look;
  }
  const FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    look.state = OldFileState::kUnreadable;
    look.reason = std::strerror(errno);
    return look;
  }
  // The transfer takes the same lock, and fails while another holds it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      look.state = OldFileState::kHeld;
    } else {
      look.state = OldFileState::kUnreadable;
      look.reason = std::strerror(errno);
    }
  }
  return look;
}

std::string OldFileMessage(const std::string& path, const OldFileLook& look) {
  const std::string p = Printable(path);
  switch (look.state) {
    case OldFileState::kFine:
      return {};
    case OldFileState::kMissing:
      if (!look.link_target.empty())
        return p + " is a symbolic link to " + Printable(look.link_target) +
               ", which does not exist";
      return p + ": no such file";
    case OldFileState::kDirectory:
      return p + " is a directory, not an old history file";
    case OldFileState::kNotRegular:
      return p + " is not a regular file, so not an old history file";
    case OldFileState::kUnreadable:
      return p + " cannot be read: " + look.reason;
    case OldFileState::kHeld:
      return p + " is held open by another process";
    case OldFileState::kTooLarge:
      return p + " has " + std::to_string(look.size) +
             " bytes: an old history can have at most " +
             std::to_string(kMaxOldHistoryBytes) +
             " (4 GiB less one byte), the most the transfer reads";
  }
  // Every listed state has returned by now. With no default label, a compiler's switch warning can
  // point out a new state without a message.
  return {};
}

}  // namespace vantry
