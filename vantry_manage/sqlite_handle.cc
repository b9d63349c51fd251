/*
 * Opens a SQLite connection with fixed settings and runs prepared statements on it; result codes
 * pass through SqliteDb::Check, which returns for success, row and done and throws for the rest. A
 * statement keeps a reference to its connection and must be destroyed first, since sqlite3_close
 * refuses while a statement is unfinalized. The normal round is bind, step, read columns, reset,
 * and a view from Blob lasts only until the next step or reset. The binds remember the numbers
 * they set, so that equal ones are not sent to SQLite again.
 */
#include "vantry_manage/sqlite_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantry {

std::string LiteralFileName(const std::string& path) {
  return path.compare(0, 5, "file:") == 0 ? "./" + path : path;
}

namespace {

// A statement's text in a message: its start, not a page of SQL.
std::string Brief(const char* what) {
  const std::string text(what);
  // A text of up to 48 bytes stays whole and a longer one becomes 43 bytes, so the dots never make
  // a text longer.
  return text.size() <= 48 ? text : text.substr(0, 40) + "...";
}

}  // namespace

bool HardenConnection(sqlite3* db) {
  int ok = 1;
  const auto set = [&](int option, int value) {
    // Starts at a value no setting below asks for, so the check fails unless SQLite reports the
    // state back. An option the library does not know returns an error and counts as refused too.
    int now = -1;
    if (sqlite3_db_config(db, option, value, &now) != SQLITE_OK || now != value)
      ok = 0;
  };
  set(SQLITE_DBCONFIG_DEFENSIVE, 1);
  set(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
  set(SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
  set(SQLITE_DBCONFIG_ENABLE_VIEW, 0);
  if (sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    ok = 0;
  return ok != 0;
}

SqliteDb::SqliteDb(const std::string& path, int flags, const std::string& shown)
    : m_path(shown.empty() ? path : shown) {
  const std::string name =
      flags & SQLITE_OPEN_URI ? path : LiteralFileName(path);
  const int rc = sqlite3_open_v2(name.c_str(), &m_db,
                                 flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and the message must be
    // copied before that connection is closed. Without one (no memory for it), only the code's
    // general text is left.
    const std::string message =
        m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    sqlite3_close(m_db);
    m_db = nullptr;
    throw StoreError("cannot open " + m_path + ": " + message);
  }
  sqlite3_extended_result_codes(m_db, 1);
  if (!HardenConnection(m_db)) {
    // The destructor does not run for a constructor that throws, so the connection has to be
    // closed here.
    sqlite3_close(m_db);
    m_db = nullptr;
    throw StoreError("cannot open " + m_path +
                     ": SQLite refuses the store's safe settings");
  }
}

SqliteDb::~SqliteDb() {
  // Closing comes first because SQLite may still write or remove side files while it closes; only
  // then is it settled which are empty.
  sqlite3_close(m_db);
  for (const MadeFile& f : m_made) {
    struct stat info;
    // The path must still lead to the very file that was made, by device and inode, and that file
    // must be empty. lstat does not follow a symbolic link, so one put in its place does not
    // match.
    if (f.ino == 0 || ::lstat(f.path.c_str(), &info) != 0 ||
        info.st_dev != f.dev || info.st_ino != f.ino || info.st_size != 0)
      continue;
    if (!f.in_use_when_filled.empty() &&
        ::lstat(f.in_use_when_filled.c_str(), &info) == 0 && info.st_size != 0)
      continue;
    ::unlink(f.path.c_str());
  }
}

SqliteDb::MadeFile& SqliteDb::NoteMadeFile(const std::string& file) {
  m_made.push_back({file, 0, 0, {}});
  // The reference points into the vector and holds only until the next NoteMadeFile, which may
  // move the notes.
  return m_made.back();
}

void SqliteDb::Exec(const char* sql) {
  Check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), sql);
}

void SqliteDb::Check(int rc, const char* what) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // Extended codes carry detail in the upper bits, and the low byte is the primary code: 517
  // (SQLITE_BUSY_SNAPSHOT) becomes 5 (SQLITE_BUSY).
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // A reader too holds up the commit of a store without a write-ahead
      // log (a backup put back in place), so "writing" would not be true.
      throw StoreError(
          StoreErrorKind::kBusy,
          "the store " + m_path +
              " is busy: another process is reading or writing it");
    case SQLITE_FULL:
      throw StoreError(StoreErrorKind::kDiskFull,
                       "the disk is full: cannot write the store " + m_path);
    case SQLITE_NOTADB:
      throw StoreError(StoreErrorKind::kNotOurs,
                       m_path + " is not a history store (not a database)");
    case SQLITE_READONLY:
      throw StoreError(StoreErrorKind::kReadOnly,
                       "the store " + m_path +
                           " cannot be written: " + sqlite3_errmsg(m_db));
    case SQLITE_CORRUPT:
      throw StoreError(
          StoreErrorKind::kDamaged,
          "the store " + m_path + " is damaged: " + sqlite3_errmsg(m_db));
    case SQLITE_IOERR:
      // A full disk can surface as a plain I/O error, with the cause only in the system's errno.
      // Other I/O errors go on to the general message.
      if (sqlite3_system_errno(m_db) == ENOSPC)
        throw StoreError(StoreErrorKind::kDiskFull,
                         "the disk is full: cannot write the store " + m_path);
      break;
    default:
      break;
  }
  throw StoreError(Brief(what) + ": " + sqlite3_errmsg(m_db));
}

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql,
                                 const char* shown)
    : m_db(db), m_shown(shown ? shown : "") {
  const int rc = sqlite3_prepare_v3(
      db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
  // Our statements name only the layout's tables and columns: one that
  // does not prepare finds a table or column missing or renamed.
  if ((rc & 0xff) == SQLITE_ERROR)
    throw StoreError(StoreErrorKind::kDamaged,
                     "the store " + db.path() +
                         " lacks part of the history store's layout: " +
                         sqlite3_errmsg(db.get()));
  // A failed prepare leaves m_stmt null, so a throw from here has nothing to finalize.
  m_db.Check(rc, shown ? shown : sql);
  try {
    // One entry more than there are parameters, so that SQLite's 1-based index can be used
    // directly.
    m_bound.resize(static_cast<size_t>(sqlite3_bind_parameter_count(m_stmt)) +
                   1);
  } catch (...) {
    // No destructor runs for a constructor that throws; an unfinalized
    // statement would keep the connection from closing.
    sqlite3_finalize(m_stmt);
    throw;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_stmt); }

void SqliteStatement::BindInt(int index, int64_t value) {
  Bound& b = BoundAt(index);
  const auto bits = static_cast<uint64_t>(value);
  if (b.kind == Bound::kInt && b.bits == bits) return;
  b.kind = Bound::kOther;  // until the bind is known to have taken
  m_db.Check(sqlite3_bind_int64(m_stmt, index, value), "bind");
  b = {Bound::kInt, bits};
}

void SqliteStatement::BindDouble(int index, double value) {
  Bound& b = BoundAt(index);
  uint64_t bits;
  // Compared by bits rather than with ==, so 0.0 and -0.0 stay distinct and a NaN matches itself.
  std::memcpy(&bits, &value, sizeof bits);
  if (b.kind == Bound::kDouble && b.bits == bits) return;
  b.kind = Bound::kOther;
  m_db.Check(sqlite3_bind_double(m_stmt, index, value), "bind");
  b = {Bound::kDouble, bits};
}

void SqliteStatement::BindBlob(int index, const void* bytes, size_t size) {
  // A blob is bound each time, since the bytes at an unchanged address may differ. The note must
  // be cleared too: after 5, a blob and 5 again, the last bind would otherwise be skipped.
  BoundAt(index).kind = Bound::kOther;
  // A zero-length blob, not NULL: an empty text is still a text.
  m_db.Check(sqlite3_bind_blob64(m_stmt, index, size ? bytes : "", size,
                                 SQLITE_STATIC),
             "bind");
}

void SqliteStatement::BindNull(int index) {
  BoundAt(index).kind = Bound::kOther;
  m_db.Check(sqlite3_bind_null(m_stmt, index), "bind");
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run so the statement can be used again. The reset reports the same error once
  // more, so the connection's message is still there for Check.
  sqlite3_reset(m_stmt);
  m_db.Check(rc, m_shown.empty() ? sqlite3_sql(m_stmt) : m_shown.c_str());
  return false;
}

void SqliteStatement::Run() {
  while (Step()) {
  }
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  Reset();
}

void SqliteStatement::Reset() { sqlite3_reset(m_stmt); }

int64_t SqliteStatement::Int(int column) const {
  return sqlite3_column_int64(m_stmt, column);
}

double SqliteStatement::Double(int column) const {
  return sqlite3_column_double(m_stmt, column);
}

std::string_view SqliteStatement::Blob(int column) const {
  // The pointer is asked for before the size, the order SQLite advises, so the size is that of the
  // form returned. Both NULL and a zero-length blob give an empty view; IsNull tells them apart.
  const void* p = sqlite3_column_blob(m_stmt, column);
  const int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::string_view(static_cast<const char*>(p), n)
           : std::string_view();
}

bool SqliteStatement::IsNull(int column) const {
  // Ask for the type before reading the column in another form, as SQLite leaves it undefined
  // after a conversion.
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool SqliteStatement::IsBlob(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_BLOB;
}

}  // namespace vantry
