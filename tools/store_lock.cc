#include "tools/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"

namespace vantry {
namespace {

// The process id written in the lock file; 0 when it says none.
long HolderIn(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

}  // namespace

std::string StoreLock::LockPathFor(const std::string& store) {
  return store + ".lock";
}

StoreLock::~StoreLock() { Release(); }

std::string StoreLock::Acquire(const std::string& store) {
  Release();
  const std::string path = LockPathFor(store);
  const std::string p = Printable(path);
  // A holder removes the file before it lets go, so the file this process
  // locked may be gone or replaced by then: lock again until the locked
  // file is the one the name stands for.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(
        path.c_str(),
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
        0600);
    if (fd < 0) {
      if (errno == ELOOP)
        return "the lock file " + p +
               " is a symbolic link; remove it if no run is using the store";
      // Nothing can be written beside the store: the run's checks refuse.
      return {};
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return "the lock file " + p + " is not a regular file";
    }
    if (info.st_uid != ::geteuid()) {
      ::close(fd);
      return "the lock file " + p + " is owned by another user (uid " +
             std::to_string(info.st_uid) +
             "); it must belong to the user running the store";
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const long holder = HolderIn(fd);
      ::close(fd);
      if (error != EWOULDBLOCK)
        return "cannot lock " + p + ": " + std::strerror(error);
      return "the store " + Printable(store) + " is in use by another " +
             kToolName + " (" +
             (holder > 0 ? "process " + std::to_string(holder)
                         : std::string("a process that has not said its id")) +
             ", which holds " + p + "); try again when it has finished";
    }
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != info.st_dev ||
        now.st_ino != info.st_ino) {
      ::close(fd);
      continue;
    }
    // Ours: say who holds it. A full disk may refuse the few bytes; the
    // lock holds all the same.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      const ssize_t wrote = ::pwrite(fd, pid.data(), pid.size(), 0);
      (void)wrote;
    }
    m_path = path;
    m_fd = fd;
    RemoveOnInterrupt(m_path);
    return {};
  }
  return "cannot lock " + p + ": it keeps being replaced";
}

void StoreLock::Release() {
  if (m_fd < 0) return;
  KeepOnInterrupt(m_path);
  // Removed while still locked, so no other run takes the old file for
  // one that is free; and only if the name still stands for it.
  struct stat mine, now;
  if (::fstat(m_fd, &mine) == 0 && ::lstat(m_path.c_str(), &now) == 0 &&
      mine.st_dev == now.st_dev && mine.st_ino == now.st_ino)
    ::unlink(m_path.c_str());
  ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

}  // namespace vantry
