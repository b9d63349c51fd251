// The store's rules for its files: the database at the store location and
// the journal and write-ahead files SQLite keeps beside it. Written once,
// here, for the store and for a host that wants to refuse what the store
// would refuse before it calls.
#ifndef VANTRY_MANAGE_STORE_FILES_H_
#define VANTRY_MANAGE_STORE_FILES_H_

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <string>

namespace vantry {

// What SQLite may keep beside a store at path, in the order it makes them.
constexpr std::array<const char*, 3> kSideFileSuffixes = {"-journal", "-wal",
                                                          "-shm"};
std::array<std::string, 3> SideFilesOf(const std::string& path);

// The store's rule for one of its files, given path's lstat: a regular
// file of the running user that group and others may not write. Throws
// StoreError (kFileRule) saying which rule path breaks.
void CheckStoreFile(const std::string& path, const struct stat& info);
// The same rule for each side file of the store at path that exists.
void CheckSideFiles(const std::string& path);

// Looks at the store location and, when nothing is there, makes an empty
// store file of mode 0600 whatever the umask (looking again, once, when
// another process made one in between). *info is the file's lstat. Returns
// whether the file was made here. Throws StoreError for a location that
// breaks the rule above or cannot be reached or made.
bool LookOrCreateStoreFile(const std::string& path, struct stat* info);

// A store's first bytes, as they tell what the file is before SQLite opens
// it: not a database, a database without our mark (an empty one, or
// another program's), one marked ours, or one marked by another program.
constexpr size_t kStoreHeaderBytes = 100;
enum class StoreHeader { kNotDatabase, kUnmarked, kOurs, kForeign };
StoreHeader ReadStoreHeader(const unsigned char* bytes, size_t size);

// "0644": the permission bits of mode.
std::string Octal(mode_t mode);
// The folder path is in ("." for a bare name, "/" for one at the top).
std::string FolderOf(const std::string& path);

}  // namespace vantry

#endif  // VANTRY_MANAGE_STORE_FILES_H_
