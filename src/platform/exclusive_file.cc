#include "platform/exclusive_file.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/byte_search.h"
#include "platform/page_advice.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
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
// still in the cache. On Linux small enough that the system's copy and the
// search stay in the core's own cache: a 97 MB history reads through about
// 30 ms faster than in pieces of 256 KiB. Windows keeps the larger pieces,
// whose calls cost more there: the DLL under Wine took the same time with
// pieces of 64 KiB.
#ifdef _WIN32
constexpr uint32_t kReadPiece = 256 << 10;
#else
constexpr uint32_t kReadPiece = 64 << 10;
#endif

// Notes where the first NUL lies once the bytes [got, got + n) are in.
struct NulSearch {
  uint32_t at = 0;
  bool found = false;
  void Look(const char* data, uint32_t got, uint32_t n) {
    if (found) return;
    const char* nul = FindZeroByte(data + got, n);
    if (nul != nullptr) {
      at = static_cast<uint32_t>(nul - data);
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
  void Reset(HANDLE h) { m_h = h; }
  HANDLE Release() {
    const HANDLE h = m_h;
    m_h = INVALID_HANDLE_VALUE;
    return h;
  }
  bool Close() {
    const BOOL ok = CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE m_h;
};

// Opens path read only and held; kRead with its length in *total.
FileReadStatus OpenHeld(const char* path, Handle& file, uint32_t* total) {
  // Share mode 0: while we hold the handle no other open of the file
  // succeeds, and we fail when someone else holds it.
  file.Reset(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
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
  *total = static_cast<uint32_t>(size.QuadPart);
  return FileReadStatus::kRead;
}

// Reads up to n bytes: the count, 0 at the end, -1 on failure.
int64_t ReadPiece(HANDLE file, char* into, uint32_t n) {
  DWORD got = 0;
  if (!::ReadFile(file, into, n, &got, nullptr)) return -1;
  return got;
}

bool RewindHeld(HANDLE file) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) != 0;
}

FileReadStatus ReadHeld(const char* path, Room& room, char** block,
                        uint32_t* length, NulSearch& nul) {
  uint32_t total = 0;
  Handle file(INVALID_HANDLE_VALUE);
  const FileReadStatus opened = OpenHeld(path, file, &total);
  if (opened != FileReadStatus::kRead) return opened;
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
  void Reset(int fd) { m_fd = fd; }
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  bool Close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    // After EINTR the descriptor is gone all the same on this platform.
    return rc == 0 || errno == EINTR;
  }

 private:
  int m_fd;
};

// Opens path read only and held; kRead with its length in *total.
FileReadStatus OpenHeld(const char* path, Descriptor& file, uint32_t* total) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below, and
  // the flag means nothing for a regular file.
  file.Reset(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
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
  *total = static_cast<uint32_t>(st.st_size);
  return FileReadStatus::kRead;
}

// Reads up to n bytes: the count, 0 at the end, -1 on failure.
int64_t ReadPiece(int fd, char* into, uint32_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<int64_t>(got);
  }
}

bool RewindHeld(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

// Reads the total bytes of fd through from where it stands, into the null
// device: the kernel reads every byte as a read into our memory would (a
// read that fails fails here, a file that ends early ends here), and none
// is copied out. 1: read whole; 0: failed; -1: the system cannot, and
// nothing was read.
int ReadThroughInKernel(int fd, uint32_t total) {
#if defined(__linux__)
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) return -1;
  uint32_t got = 0;
  int result = 1;
  while (got < total) {
    const ssize_t n = ::sendfile(sink, fd, nullptr, total - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && got == 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = -1;
      break;
    }
    if (n <= 0) {
      result = 0;
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  ::close(sink);
  return result;
#else
  (void)fd;
  (void)total;
  return -1;
#endif
}

FileReadStatus ReadHeld(const char* path, Room& room, char** block,
                        uint32_t* length, NulSearch& nul) {
  uint32_t total = 0;
  Descriptor file(-1);
  const FileReadStatus opened = OpenHeld(path, file, &total);
  if (opened != FileReadStatus::kRead) return opened;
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
                                      WholeFile* file, SpareRoom spare) {
  *file = WholeFile();
  if (path == nullptr) return FileReadStatus::kMissing;
  Room room{trailing, spare};
  NulSearch nul;
  const FileReadStatus status =
      ReadHeld(path, room, &file->block, &file->length, nul);
  if (status == FileReadStatus::kRead) {
    file->capacity = room.capacity;
    file->textLength = nul.found ? nul.at : file->length;
  }
  return status;
}

CHeldFile::~CHeldFile() { CloseHeld(); }

void CHeldFile::CloseHeld() {
#ifdef _WIN32
  if (m_handle != nullptr) CloseHandle(m_handle);
  m_handle = nullptr;
#else
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
#endif
  m_textLength = 0;
  m_position = 0;
}

FileReadStatus CHeldFile::Open(const char* path) {
  CloseHeld();
  if (path == nullptr) return FileReadStatus::kMissing;
  uint32_t total = 0;
#ifdef _WIN32
  Handle file(INVALID_HANDLE_VALUE);
#else
  Descriptor file(-1);
#endif
  const FileReadStatus opened = OpenHeld(path, file, &total);
  if (opened != FileReadStatus::kRead) return opened;
  // Read whole, as a whole-file read would be: a file that fails part way,
  // or ends early, fails here, before anything else has been done. The
  // first NUL is left to ReadText, which looks at every byte it gives.
  int inKernel = -1;
#ifndef _WIN32
  inKernel = ReadThroughInKernel(file.get(), total);
  if (inKernel == 0) return FileReadStatus::kFailed;
#endif
  if (inKernel < 0) {
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPiece]);
    if (!piece) return FileReadStatus::kFailed;
    uint32_t got = 0;
    while (got < total) {
      const uint32_t n = total - got < kReadPiece ? total - got : kReadPiece;
      const int64_t r = ReadPiece(file.get(), piece.get(), n);
      if (r <= 0) return FileReadStatus::kFailed;
      got += static_cast<uint32_t>(r);
    }
  }
  if (!RewindHeld(file.get())) return FileReadStatus::kFailed;
#ifdef _WIN32
  m_handle = file.Release();
#else
  m_fd = file.Release();
#endif
  m_textLength = total;
  m_position = 0;
  return FileReadStatus::kRead;
}

int64_t CHeldFile::ReadText(char* into, uint32_t room) {
  if (m_position >= m_textLength || room == 0) return 0;
  const uint32_t left = m_textLength - m_position;
  const int64_t r = ReadSome(into, room < left ? room : left);
  if (r <= 0) return -1;  // failed, or the file ends before its text
  uint32_t n = static_cast<uint32_t>(r);
  const char* nul = FindZeroByte(into, n);
  if (nul != nullptr) {
    n = static_cast<uint32_t>(nul - into);
    m_textLength = m_position + n;
  }
  m_position += n;
  return n;
}

int64_t CHeldFile::ReadSome(char* into, uint32_t room) {
#ifdef _WIN32
  if (m_handle == nullptr) return -1;
  return ReadPiece(m_handle, into, room);
#else
  if (m_fd < 0) return -1;
  return ReadPiece(m_fd, into, room);
#endif
}

bool CHeldFile::Rewind() {
#ifdef _WIN32
  if (m_handle != nullptr && !RewindHeld(m_handle)) return false;
#else
  if (m_fd >= 0 && !RewindHeld(m_fd)) return false;
#endif
  m_position = 0;
  return true;
}

}  // namespace vantry
