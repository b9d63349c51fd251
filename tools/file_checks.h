// The tool's own looks at the files a transfer reads and writes, before and
// after the call: the library says only 0 or -1, so these find the cause a
// user is told. Nothing here writes to a store.
#ifndef VANTRY_TOOLS_FILE_CHECKS_H_
#define VANTRY_TOOLS_FILE_CHECKS_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "vantry_manage/store_files.h"

namespace vantry {

class SqliteDb;

// Why an old history cannot be read; kFine when it can.
enum class OldFileState {
  kFine,
  kMissing,
  kDirectory,
  kNotRegular,
  kUnreadable,  // reason says why
  kHeld,        // another process holds it (the transfer needs it alone)
};
struct OldFileLook {
  OldFileState state = OldFileState::kFine;
  std::string reason;  // the system's text for kUnreadable
};
OldFileLook LookAtOldFile(const std::string& path);
// "OLD: no such file", "OLD is held open by another process", ...; empty
// for kFine.
std::string OldFileMessage(const std::string& path, const OldFileLook& look);

enum class StoreKind {
  kAbsent,          // nothing there: the store makes a new one
  kEmpty,           // an empty file or database: the store adopts it
  kOurs,            // a history store
  kFolderMissing,   // the folder it would be in does not exist
  kFolderNotDir,    // something on the way is not a folder
  kDirectory,       // these and the ones below are not a history store
  kNotRegular,      // a device, a FIFO, a socket
  kNotDatabase,     // a file that is not a SQLite database
  kForeign,         // another program's database
  kUnknownVersion,  // a history store of a layout we do not know
  kUnreadable,      // it cannot be opened or read (reason says why)
};
struct StoreLook {
  StoreKind kind = StoreKind::kAbsent;
  std::string reason;
  uint64_t items = 0;          // kOurs
  bool has_passwords = false;  // kOurs: a sealed password is stored
  // kEmpty and kOurs: why the store refuses its file or one beside it (its
  // journal or write-ahead files), in the store's words; empty when none.
  std::string refusal;
};
// Looks without writing: the header first, then (only for a database of
// ours) its items through a connection that writes no content. A store
// that the store refuses, or that cannot be written, is opened read-only:
// nothing another user left beside it is then taken into the file.
StoreLook LookAtStore(const std::string& path);

// The one wording for every kind that is not a history store:
// "X is not a history store (it is a directory)". Also the folder and
// read errors; empty for kAbsent, kEmpty and kOurs.
std::string StoreMessage(const std::string& path, const StoreLook& look);

// "the folder F", or "the current folder" for ".".
std::string FolderName(const std::string& folder);

// Why the store would refuse the store's key file, in the store's own
// words (its checks of the file, then: missing or empty, or not opening the
// passwords, where the store has some); empty when it would take it.
std::string KeyProblem(const std::string& store_path, bool has_passwords);

// True when a writer holds the store's write lock right now.
bool StoreIsBusy(const std::string& path);

// Free bytes for an unprivileged writer in the folder; -1 when unknown.
int64_t FreeBytesIn(const std::string& folder);

// Why the tool cannot write beside the store or to it (a read-only file
// system, no permission); empty when it can.
std::string WriteProblem(const std::string& path);

// A store's file and key file as they were at one moment, to tell
// afterwards whether anything changed. For a store of ours a connection is
// kept open between the two looks: its data version changes with any commit
// by anyone (the connection itself never writes or holds a transaction).
class StoreSnapshot {
 public:
  explicit StoreSnapshot(const std::string& path);
  ~StoreSnapshot();
  StoreSnapshot(const StoreSnapshot&) = delete;
  StoreSnapshot& operator=(const StoreSnapshot&) = delete;

  enum class Change { kUnchanged, kChanged, kUnknown };
  // Whether the store and its key file are as they were (a store that was
  // absent is still absent, with no key file); kUnknown when it cannot be
  // told.
  Change Compare() const;
  bool existed() const { return m_file.exists; }
  // Closes the connection. Do so before this process opens and closes the
  // store's file by itself: closing any descriptor of a file drops every
  // POSIX lock the process holds on it, SQLite's too.
  void Release();
  // The open connection for a store of ours that can be written; null
  // otherwise.
  SqliteDb* db() const { return m_db.get(); }

 private:
  struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
  };
  static FileId IdOf(const std::string& path);
  int64_t DataVersion() const;

  std::string m_path, m_key_path;
  FileId m_file, m_key, m_wal;
  std::unique_ptr<SqliteDb> m_db;
  int64_t m_version = -1;
};

// Saves the store as backup_path with SQLite's online backup: written to a
// temporary file of mode 0600 in the same folder, synced, then renamed over
// an older backup. Returns an empty text, or why it failed (nothing is left
// behind then).
std::string BackUpStore(SqliteDb& source, const std::string& backup_path);

}  // namespace vantry

#endif  // VANTRY_TOOLS_FILE_CHECKS_H_
