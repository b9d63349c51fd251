#include "vantry_manage/store_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vantry_manage/file_descriptor.h"
#include "vantry_manage/store_error.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

[[noreturn]] void Refuse(const std::string& text) {
  throw StoreError(StoreErrorKind::kFileRule, text);
}

// A database header's big-endian 32-bit word at offset.
int64_t HeaderWord(const unsigned char* header, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(header[offset]) << 24 |
                              header[offset + 1] << 16 |
                              header[offset + 2] << 8 | header[offset + 3]);
}

}  // namespace

std::array<std::string, 3> SideFilesOf(const std::string& path) {
  return {path + kSideFileSuffixes[0], path + kSideFileSuffixes[1],
          path + kSideFileSuffixes[2]};
}

// SQLite would take in whatever another user put in any of these files.
void CheckStoreFile(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode))
    Refuse("the store location " + path +
           " is a symbolic link; it must be a regular file");
  if (!S_ISREG(info.st_mode))
    Refuse("the store location " + path + " is not a regular file");
  if (info.st_uid != ::geteuid())
    Refuse("the store " + path + " is owned by another user (uid " +
           std::to_string(info.st_uid) +
           "); it must belong to the user running the store");
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    Refuse("the store " + path + " may be written by group or others (mode " +
           Octal(info.st_mode) + ")");
}

void CheckSideFiles(const std::string& path) {
  for (const std::string& side : SideFilesOf(path)) {
    struct stat info;
    if (::lstat(side.c_str(), &info) == 0) CheckStoreFile(side, info);
  }
}

// Looked at before anything is made beside it: a device or FIFO as the
// store would get its journal and key file created next to it.
bool LookOrCreateStoreFile(const std::string& path, struct stat* info) {
  for (int attempt = 0;; ++attempt) {
    if (::lstat(path.c_str(), info) == 0) {
      CheckStoreFile(path, *info);
      return false;
    }
    if (errno != ENOENT)
      throw StoreError("cannot reach the store location " + path + ": " +
                       std::strerror(errno));
    // Made by us so it starts with mode 0600, whatever the umask.
    FileDescriptor fd(
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      // Made by someone else since the look: look again, once.
      if (errno == EEXIST && attempt == 0) continue;
      if (errno == ENOSPC || errno == EDQUOT)
        throw StoreError(StoreErrorKind::kDiskFull,
                         "the disk is full: cannot create the store " + path);
      throw StoreError("cannot create the store " + path + ": " +
                       std::strerror(errno));
    }
    const bool ok =
        ::fchmod(fd.get(), 0600) == 0 && ::fstat(fd.get(), info) == 0;
    fd.Close();
    if (!ok) {
      ::unlink(path.c_str());
      throw StoreError("cannot create the store " + path);
    }
    return true;
  }
}

StoreHeader ReadStoreHeader(const unsigned char* bytes, size_t size) {
  if (size < kStoreHeaderBytes ||
      std::memcmp(bytes, "SQLite format 3", 16) != 0)
    return StoreHeader::kNotDatabase;
  // PRAGMA application_id, where SQLite keeps it.
  const int64_t app = HeaderWord(bytes, 68);
  if (app == 0) return StoreHeader::kUnmarked;
  return app == kStoreApplicationId ? StoreHeader::kOurs
                                    : StoreHeader::kForeign;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace vantry
