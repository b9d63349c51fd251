#include "tools/old_history_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/cli.h"
#include "vantry_manage/file_descriptor.h"

namespace vantry {

OldFileLook LookAtOldFile(const std::string& path) {
  OldFileLook look;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      look.state = OldFileState::kMissing;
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
      return p + ": no such file";
    case OldFileState::kDirectory:
      return p + " is a directory, not an old history file";
    case OldFileState::kNotRegular:
      return p + " is not a regular file, so not an old history file";
    case OldFileState::kUnreadable:
      return p + " cannot be read: " + look.reason;
    case OldFileState::kHeld:
      return p + " is held open by another process";
  }
  return {};
}

}  // namespace vantry
