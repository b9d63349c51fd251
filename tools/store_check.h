// The tool's looks at a store location before and after the transfer's
// call (the library says only 0 or -1, so these find the cause a user is
// told), using the store library's own rules. Nothing here writes to a
// store.
#ifndef VANTRY_TOOLS_STORE_CHECK_H_
#define VANTRY_TOOLS_STORE_CHECK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "vantry_manage/store_files.h"

namespace vantry {

class SqliteDb;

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
  kRefused,         // the store's rules refuse it where it is (its folder,
                    // its path, files beside it): reason, in their words
};
struct StoreLook {
  StoreKind kind = StoreKind::kAbsent;
  std::string reason;
  int64_t version = 0;         // kUnknownVersion: the layout version found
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

// A connection for looking at a store of ours (OpenStoreForReading):
// read-write without CREATE, as the store reader opens stores, but
// query_only, so it can recover what a killed writer left yet never writes
// content; read_only: it cannot write at all, not even fold a write-ahead
// log into the file.
std::unique_ptr<SqliteDb> OpenForLooking(const std::string& path,
                                         bool read_only = false);

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_CHECK_H_
