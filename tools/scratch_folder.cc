#include "tools/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cli.h"
#include "tools/leftover_files.h"
#include "vantry_manage/store_files.h"

namespace vantry {
namespace {

// Why other users could change entries of folder; empty when they cannot.
std::string SharedFolderProblem(const std::string& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return {};  // mkdtemp says why
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(info.st_uid) +
           ")";
  const bool group_writes =
      (info.st_mode & S_IWGRP) && !IsOwnPrivateGroup(info.st_gid);
  if ((group_writes || (info.st_mode & S_IWOTH)) && !(info.st_mode & S_ISVTX))
    return "group or others may rename what is in it (mode " +
           Octal(info.st_mode) + " without the sticky bit)";
  return {};
}

}  // namespace

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = tmp && *tmp ? tmp : "/tmp";
  const std::string where = "cannot make a scratch folder for check in " +
                            Printable(parent) +
                            (tmp && *tmp ? " ($TMPDIR)" : "") + ": ";
  const std::string shared = SharedFolderProblem(parent);
  if (!shared.empty()) {
    m_error = where + shared + "; set TMPDIR to a folder of your own";
    return;
  }
  std::string pattern = parent + "/vantry-check-XXXXXX";
  // A name the leftover search takes for one of ours (mkdtemp's letters).
  if (!MakeOwnTemporaryFolder(&pattern)) {
    m_error = where + std::strerror(errno);
    return;
  }
  GuardScratchFolder(pattern);
  m_fd =
      ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  // The made folder's mode is 0700 less the umask: exactly 0700, whatever it
  // is.
  if (m_fd < 0 || ::fchmod(m_fd, 0700) != 0 || ::fstat(m_fd, &info) != 0) {
    m_error = where + std::strerror(errno);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    ::rmdir(pattern.c_str());
    ReleaseScratchFolder(pattern);
    return;
  }
  m_dev = info.st_dev;
  m_ino = info.st_ino;
  m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (m_fd < 0) return;
  // Through the folder held open: whatever its name now names, only the
  // scratch store's own files go.
  const std::string store = kScratchStoreName;
  for (const std::string& name : {store, store + ".key", store + "-wal",
                                  store + "-shm", store + "-journal"})
    ::unlinkat(m_fd, name.c_str(), 0);
  if (Check().empty()) ::rmdir(m_path.c_str());
  ::close(m_fd);
  ReleaseScratchFolder(m_path);
}

std::string ScratchFolder::Check() const {
  struct stat info;
  if (::lstat(m_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_dev != m_dev || info.st_ino != m_ino)
    return "the scratch folder " + Printable(m_path) +
           " was replaced while check used it";
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
    return "the scratch folder " + Printable(m_path) +
           " was changed while check used it (mode " + Octal(info.st_mode) +
           ", uid " + std::to_string(info.st_uid) + ")";
  return {};
}

}  // namespace vantry
