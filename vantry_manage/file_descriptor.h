// The owner of one open file descriptor, closed with it: for the store's
// own looks at its files and the tool's.
#ifndef VANTRY_MANAGE_FILE_DESCRIPTOR_H_
#define VANTRY_MANAGE_FILE_DESCRIPTOR_H_

#include <unistd.h>

namespace vantry {

class FileDescriptor {
 public:
  // fd may be negative (a failed open): then nothing is closed.
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }
  // Closes now; returns close's result (0 when there was nothing to close).
  int Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }
  // Closes what it holds and takes fd instead.
  void Reset(int fd) {
    Close();
    m_fd = fd;
  }

 private:
  int m_fd;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_FILE_DESCRIPTOR_H_
