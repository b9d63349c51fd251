// Thin owners of a SQLite connection and its prepared statements, turning
// every SQLite failure into a StoreError of its kind, so no caller can
// overlook one.
#ifndef VANTRY_MANAGE_SQLITE_HANDLE_H_
#define VANTRY_MANAGE_SQLITE_HANDLE_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantry_manage/store_error.h"

namespace vantry {

// How long every connection of the store library waits for another
// process's lock before the store is reported busy.
constexpr int kStoreBusyTimeoutMs = 5000;

// path as a file name SQLite takes literally: a library built to read URIs
// would take "file:x.db" for the file x.db, so such a name gets "./" in
// front.
std::string LiteralFileName(const std::string& path);

// The settings every connection to a store gets, whoever opens it: a
// store file may be crafted, so its schema may run nothing of its own
// (triggers and views are off, functions in the schema must be harmless,
// SQLITE_DBCONFIG_DEFENSIVE refuses writes that corrupt on purpose), and
// SQLite's temporary files (the sort of an index build) stay in memory
// rather than in $TMPDIR, whose disk may be full while the store's is not.
// Returns false when SQLite refuses one of them.
bool HardenConnection(sqlite3* db);

// One open connection; closed by the destructor. Never null once built.
// One connection serves one thread, so it runs without SQLite's mutex.
class SqliteDb {
 public:
  // flags as for sqlite3_open_v2 (SQLITE_OPEN_NOMUTEX is added); path is a
  // file name, taken literally, unless flags hold SQLITE_OPEN_URI. shown:
  // the store's path as messages name it (for a URI, the file it names);
  // empty for path itself. Throws StoreError when the file cannot be
  // opened (a directory, a missing file opened read-only, ...).
  SqliteDb(const std::string& path, int flags, const std::string& shown = "");
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  sqlite3* get() const { return m_db; }
  // The store's path as messages name it.
  const std::string& path() const { return m_path; }
  // An empty file made for this connection (ClaimSideFiles), removed after
  // it closes when it is still empty and the same file. Noted before it is
  // made (the note may throw), then given its identity once made.
  struct MadeFile {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;  // 0: not made
    // Kept when this file is there and not empty (the shared-memory file
    // that a connection in write-ahead mode fills, while another of this
    // process may still use an empty log).
    std::string in_use_when_filled;
  };
  MadeFile& NoteMadeFile(const std::string& file);
  // Runs one or more statements without results.
  void Exec(const char* sql);
  // Throws StoreError unless rc is ok: a plain cause and its kind for the
  // failures a user can act on (busy, disk full, not a database, read-only,
  // damaged), else what failed and the connection's message.
  void Check(int rc, const char* what) const;

 private:
  std::string m_path;
  sqlite3* m_db = nullptr;
  std::vector<MadeFile> m_made;
};

// A prepared statement, reset after each use so it can be run again. Its
// bindings are not cleared: every user binds every parameter before each
// run, and a number bound again with the value it has is left as it is
// (SQLite keeps its own copy of numbers; the flush binds some 2,500 a
// statement, many as the run before).
class SqliteStatement {
 public:
  // shown: the statement as its failures name it, when not sql itself.
  SqliteStatement(SqliteDb& db, const char* sql, const char* shown = nullptr);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters are 1-based, as in SQLite.
  void BindInt(int index, int64_t value);
  void BindDouble(int index, double value);
  // The bytes are copied by SQLite only when the statement runs, so they
  // must stay alive until then (SQLITE_STATIC).
  void BindBlob(int index, const void* bytes, size_t size);
  void BindNull(int index);

  // Steps once: true when a row is ready, false when done.
  bool Step();
  // Runs a statement without results to its end and resets it.
  void Run();
  void Reset();

  int64_t Int(int column) const;
  double Double(int column) const;
  std::string_view Blob(int column) const;
  bool IsNull(int column) const;
  bool IsBlob(int column) const;

 private:
  // What a parameter holds as far as the binds above know: a number,
  // or anything else (kOther, also before its first bind and after a bind
  // that failed).
  struct Bound {
    enum Kind : uint8_t { kOther, kInt, kDouble } kind = kOther;
    uint64_t bits = 0;
  };
  // The note of parameter index; a spare one for an index out of range,
  // which SQLite refuses.
  Bound& BoundAt(int index) {
    const auto i = static_cast<size_t>(index);
    return i < m_bound.size() ? m_bound[i] : m_spare;
  }

  SqliteDb& m_db;
  sqlite3_stmt* m_stmt = nullptr;
  std::string m_shown;         // empty: the statement's own text
  std::vector<Bound> m_bound;  // by parameter index
  Bound m_spare;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_SQLITE_HANDLE_H_
