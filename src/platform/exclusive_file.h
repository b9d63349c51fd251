// Reading a whole file while no one else may open it: read only, the file
// must exist and be a regular file, one block, held exclusively (Windows:
// share mode 0; elsewhere: an exclusive non-blocking advisory lock).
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

// Reads the file at path whole. On kRead, *block is a block from std::malloc
// (the caller frees it with std::free) holding the *length bytes of the file
// followed by 1 + trailing zero bytes; otherwise *block is null. A null path
// names no file. With spare, the block has up to spare(length) more bytes
// behind those (uninitialised; fewer, down to none, where the memory cannot
// be had), and *capacity, when not null, tells the block's whole size.
// *textLength, when not null, tells the bytes before the file's first NUL
// (*length when it has none), looked for as the file comes in, while its
// bytes are still in the cache.
FileReadStatus ReadWholeFileExclusive(const char* path, size_t trailing,
                                      char** block, uint32_t* length,
                                      SpareRoom spare = nullptr,
                                      size_t* capacity = nullptr,
                                      uint32_t* textLength = nullptr);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_EXCLUSIVE_FILE_H_
