// Reading a whole file while no one else may open it: read only, the file
// must exist and be a regular file, held exclusively (Windows: share mode 0;
// elsewhere: an exclusive non-blocking advisory lock); either in one block,
// or read through once and then again in pieces while it stays held.
#ifndef VANTRY_PLATFORM_EXCLUSIVE_FILE_H_
#define VANTRY_PLATFORM_EXCLUSIVE_FILE_H_

#include <cstddef>
#include <cstdint>

namespace vantry {

enum class FileReadStatus {
  kRead,     // the whole file is in the block
  kMissing,  // the path names no file (it or a folder on its way is absent)
  kFailed,   // it exists but cannot be opened, measured or read, is not a
             // regular file, is 4 GiB or longer, or the block cannot be had
};

// How many bytes of spare room to ask for behind a file of length bytes.
using SpareRoom = size_t (*)(uint64_t length);

// What a whole-file read hands back: on kRead, the block and what it
// holds; otherwise a null block and zeros.
struct WholeFile {
  // From std::malloc (the caller frees it with std::free): the file's
  // length bytes, then 1 + trailing zero bytes, then the spare room.
  char* block = nullptr;
  uint32_t length = 0;
  // The bytes before the file's first NUL (length when it has none),
  // looked for as the file comes in, while its bytes are still in the
  // cache.
  uint32_t textLength = 0;
  // The block's whole size, the spare room included.
  size_t capacity = 0;
};

// Reads the file at path whole into *file. A null path names no file.
// With spare, the block has up to spare(length) more bytes behind the
// zeros (uninitialised; fewer, down to none, where the memory cannot be
// had).
FileReadStatus ReadWholeFileExclusive(const char* path, size_t trailing,
                                      WholeFile* file,
                                      SpareRoom spare = nullptr);

// A file held exclusively from Open to the end of the object: read through
// once (so a file that cannot be read whole is known before anything else
// is done with it; on Linux the kernel reads it into the null device and
// copies nothing out, elsewhere it comes in pieces), then read again from
// its start as often as asked, piece by piece, up to its first NUL.
class CHeldFile {
 public:
  CHeldFile() = default;
  ~CHeldFile();
  CHeldFile(const CHeldFile&) = delete;
  CHeldFile& operator=(const CHeldFile&) = delete;

  // Opens path as ReadWholeFileExclusive does and reads it through. On
  // kRead the file stays open and held, and the next ReadText starts at
  // its first byte; otherwise nothing is held. A null path names no file.
  FileReadStatus Open(const char* path);

  // Up to room bytes more of the text into `into`: the count, 0 at the
  // text's end, -1 when a read fails or the file ends before the text
  // does. The text ends at the file's first NUL, which this reading finds
  // (the first one only checks that the file reads whole).
  int64_t ReadText(char* into, uint32_t room);

  // The next ReadText starts at the first byte again; false when the file
  // cannot be repositioned. With nothing held (before Open, or after an
  // Open that failed) the text is empty.
  bool Rewind();

 private:
  int64_t ReadSome(char* into, uint32_t room);
  void CloseHeld();

#ifdef _WIN32
  void* m_handle = nullptr;  // INVALID_HANDLE_VALUE is never kept
#else
  int m_fd = -1;
#endif
  uint32_t m_textLength = 0;  // the file's length, then up to a NUL met
  uint32_t m_position = 0;
};

}  // namespace vantry

#endif  // VANTRY_PLATFORM_EXCLUSIVE_FILE_H_
