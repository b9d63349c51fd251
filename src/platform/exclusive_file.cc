#include "platform/exclusive_file.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/process_heap.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantry {
namespace {

struct Room {
  size_t trailing;
  SpareRoom spare;
  size_t capacity = 0;  // of the block made last
};

// Reads go in pieces of this size, each searched for a NUL while it is
// still in the cache.
constexpr uint32_t kReadPiece = 256 << 10;

// Notes where the first NUL lies once the bytes [got, got + n) are in.
struct NulSearch {
  bool wanted;
  uint32_t at = 0;
  bool found = false;
  void Look(const char* data, uint32_t got, uint32_t n) {
    if (!wanted || found) return;
    const void* nul = std::memchr(data + got, '\0', n);
    if (nul != nullptr) {
      at = static_cast<uint32_t>(static_cast<const char*>(nul) - data);
      found = true;
    }
  }
};

// The file's bytes followed by 1 + trailing zero bytes and the spare room
// where it can be had, or null when the length (with its zeros) cannot be
// allocated.
char* NewBlock(uint64_t length, Room& room) {
  const size_t trailing = room.trailing;
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  if (trailing > kMax - 1 || length > kMax - 1 - trailing) return nullptr;
  const size_t size = static_cast<size_t>(length) + 1 + trailing;
  size_t spare = room.spare ? room.spare(length) : 0;
  if (spare > kMax - size) spare = kMax - size;
  char* block = nullptr;
  // The spare room is a convenience: halve it until the heap agrees.
  for (;;) {
    block = static_cast<char*>(std::malloc(size + spare));
    if (block != nullptr || spare == 0) break;
    spare /= 2;
  }
  if (block == nullptr) return nullptr;
  room.capacity = size + spare;
  AdviseLargeBlock(block, size + spare);
  std::memset(block + length, 0, 1 + trailing);
  return block;
}

#ifdef _WIN32

class Handle {
 public:
  explicit Handle(HANDLE h) : m_h(h) {}
  ~Handle() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_h; }
  bool Close() {
    const BOOL ok = CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE m_h;
};

FileReadStatus ReadHeld(const char* path, Room& room, char** block,
                        uint32_t* length, NulSearch& nul) {
  // Share mode 0: while we hold the handle no other open of the file
  // succeeds, and we fail when someone else holds it.
  Handle file(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? FileReadStatus::kMissing
               : FileReadStatus::kFailed;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileReadStatus::kFailed;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > 0xFFFFFFFFull) {
    return FileReadStatus::kFailed;
  }
  const auto total = static_cast<uint32_t>(size.QuadPart);
  char* data = NewBlock(total, room);
  if (data == nullptr) return FileReadStatus::kFailed;
  uint32_t got = 0;
  while (got < total) {
    const uint32_t piece = total - got < kReadPiece ? total - got : kReadPiece;
    DWORD n = 0;
    if (!::ReadFile(file.get(), data + got, piece, &n, nullptr) || n == 0) {
      std::free(data);
      return FileReadStatus::kFailed;
    }
    nul.Look(data, got, n);
    got += n;
  }
  if (!file.Close()) {
    std::free(data);
    return FileReadStatus::kFailed;
  }
  *block = data;
  *length = total;
  return FileReadStatus::kRead;
}

#else

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  bool Close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    // After EINTR the descriptor is gone all the same on this platform.
    return rc == 0 || errno == EINTR;
  }

 private:
  int m_fd;
};

FileReadStatus ReadHeld(const char* path, Room& room, char** block,
                        uint32_t* length, NulSearch& nul) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below, and
  // the flag means nothing for a regular file.
  Descriptor file(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileReadStatus::kMissing
                                               : FileReadStatus::kFailed;
  }
  int rc;
  do {
    rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return FileReadStatus::kFailed;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
    return FileReadStatus::kFailed;
  }
  const auto total = static_cast<uint32_t>(st.st_size);
  char* data = NewBlock(total, room);
  if (data == nullptr) return FileReadStatus::kFailed;
  // A file that ends early changed under us: that is a failure, not a
  // shorter text.
  uint32_t got = 0;
  while (got < total) {
    const uint32_t piece = total - got < kReadPiece ? total - got : kReadPiece;
    const ssize_t n = ::read(file.get(), data + got, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::free(data);
      return FileReadStatus::kFailed;
    }
    nul.Look(data, got, static_cast<uint32_t>(n));
    got += static_cast<uint32_t>(n);
  }
  if (!file.Close()) {
    std::free(data);
    return FileReadStatus::kFailed;
  }
  *block = data;
  *length = total;
  return FileReadStatus::kRead;
}

#endif

}  // namespace

FileReadStatus ReadWholeFileExclusive(const char* path, size_t trailing,
                                      char** block, uint32_t* length,
                                      SpareRoom spare, size_t* capacity,
                                      uint32_t* textLength) {
  *block = nullptr;
  *length = 0;
  if (capacity != nullptr) *capacity = 0;
  if (textLength != nullptr) *textLength = 0;
  if (path == nullptr) return FileReadStatus::kMissing;
  Room room{trailing, spare};
  NulSearch nul{textLength != nullptr};
  const FileReadStatus status = ReadHeld(path, room, block, length, nul);
  if (status == FileReadStatus::kRead) {
    if (capacity != nullptr) *capacity = room.capacity;
    if (textLength != nullptr) *textLength = nul.found ? nul.at : *length;
  }
  return status;
}

}  // namespace vantry
