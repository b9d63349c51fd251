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

// The store's rule for the folder its files are in, which another user
// must not be able to change: a folder that group or others may write, or
// that belongs to another user than the running one or root, lets them
// put a journal or write-ahead log of their own beside the store (SQLite
// takes it in) or replace its files. A sticky folder that others may write
// (as /tmp) is allowed, and so is one only the user's own private group
// may write besides the user (IsOwnPrivateGroup): they cannot remove or rename
// our files there, and each side file is checked to be ours before and after a
// connection opens it (ConfirmSideFiles). Throws StoreError (kFileRule) saying
// why and what to do; a folder that cannot be looked at is left to the other
// checks.
void CheckStoreFolder(const std::string& path);
// Whether gid is the running user's own group with nobody else in it (a
// user private group, as a umask of 002 goes with): a folder only that
// group may write is written by nobody else.
bool IsOwnPrivateGroup(gid_t gid);
class SqliteDb;

// SQLite's limit on a database's full path: the unix file system layer
// takes 512 bytes, the journal's name included.
constexpr size_t kMaxStorePathBytes = 512 - 8;
// Throws StoreError (kFileRule) when the full path of the store at path
// is longer than SQLite can open.
void CheckPathLength(const std::string& path);

// Looks at the store location and, when nothing is there, makes an empty
// store file of mode 0600 whatever the umask (looking again, once, when
// another process made one in between). *info is the file's lstat. Returns
// whether the file was made here. Throws StoreError for a location that
// breaks the rule above or cannot be reached or made.
bool LookOrCreateStoreFile(const std::string& path, struct stat* info);

// Before a connection's first read of the store at db.path(): each side
// file is there and ours before SQLite opens it, so that SQLite never opens
// one that another user put there (running as root, SQLite even makes such
// a file root's, so its owner says nothing once it was opened). One that is
// missing is made empty, mode 0600, with O_EXCL: SQLite takes an empty
// journal or log for none, and in a folder only we can change, or a sticky
// one, nobody else can replace a file of ours. Throws StoreError
// (kFileRule) for one that is not ours by the rule above. A file that
// cannot be made (read-only media) is left to SQLite. What is made here
// goes when the connection closes, unless it was used: SQLite removes a
// log and shared-memory file in use when the last connection closes.
void ClaimSideFiles(SqliteDb& db);
// The same for the log and shared-memory file only, before a store is
// switched to its write-ahead log.
void ClaimLogFiles(SqliteDb& db);

// After a connection's first read of the store at db.path(): every side
// file there is one of ours by the rule above, and a store in write-ahead
// mode has its log (SQLite holds it open from now on, so it stays the one
// checked). Throws StoreError (kFileRule) otherwise; the caller must then
// close the connection without a checkpoint (the connection is opened with
// SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE until this passes, which clears it).
void ConfirmSideFiles(SqliteDb& db);
// Sets SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE on db: nothing a log beside the
// store holds is folded into the file when it closes.
void HoldCheckpoints(SqliteDb& db);
// For a connection given up before ConfirmSideFiles: lets its close fold
// the log in as usual where the side files are ours after all (a failure
// of another kind must not leave a log behind). Never throws.
void ReleaseCheckpointsIfOurs(SqliteDb& db) noexcept;

// A rollback journal beside the store that holds an unfinished
// transaction of ours: a connection that can write rolls it back on its
// first read, one that cannot must not read the store (it would see half a
// transaction). False for a journal of another user, which is never ours
// to roll back.
bool HasUnfinishedJournal(const std::string& path);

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
