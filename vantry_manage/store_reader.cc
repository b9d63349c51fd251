/*
 * Opens an existing history store through SQLite and hands out its rows as records, or only their
 * counts. ReadStore and CountStore both go through OpenStoreForReading, which applies the path and
 * folder rules, connects and makes a first read, and then through CheckForReading, which turns
 * away a database without the store's mark. A writable connection has its side files claimed
 * before that first read and confirmed after it; a read-only one depends on whether a log of ours
 * lies beside the store.
 */
#include "vantry_manage/store_reader.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_files.h"
#include "vantry_manage/store_schema.h"

namespace vantry {

namespace {

// Read-write without CREATE, but query_only: a read-only connection could
// neither recover a store left by a killed writer nor remove the
// write-ahead files it makes.
constexpr int kReadFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;

// Whether the log beside path is one the store takes in.
bool LogIsOurs(const std::string& path) {
  struct stat wal;
  if (::lstat((path + "-wal").c_str(), &wal) != 0) return false;
  try {
    CheckStoreFile(path + "-wal", wal);
  } catch (const StoreError&) {
    return false;
  }
  // An empty log has nothing to read, so it counts like a missing one and ReadOnlyUri then picks
  // immutable=1.
  return wal.st_size > 0;
}

void CheckForReading(SqliteDb& db, const std::string& path) {
  SqliteStatement app(db, "PRAGMA application_id");
  app.Step();
  if (app.Int(0) != kStoreApplicationId)
    throw StoreError(StoreErrorKind::kNotOurs,
                     path + " is not a history store");
}

}  // namespace

std::unique_ptr<SqliteDb> OpenStoreForReading(const std::string& path,
                                              bool read_only) {
  CheckPathLength(path);
  CheckStoreFolder(path);
  std::unique_ptr<SqliteDb> db;
  bool reads_log = false;
  if (read_only) {
    // Read without rolling back, it would show part of a transaction.
    if (HasUnfinishedJournal(path))
      throw StoreError(
          StoreErrorKind::kReadOnly,
          "the store " + path +
              " has an unfinished transaction that only a writable folder "
              "can roll back (its journal " +
              path +
              "-journal); open it where its folder can be written, or copy "
              "the store with its journal into such a folder");
    // Noted before the connection opens, so that the look after the first read can tell when a log
    // counted on here has gone or stopped being ours.
    reads_log = LogIsOurs(path);
    db = std::make_unique<SqliteDb>(
        ReadOnlyUri(path),
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, path);
  } else {
    db = std::make_unique<SqliteDb>(path, kReadFlags);
    // Held before any side file is looked at: if claiming throws, the connection closes without
    // folding an unchecked log into the store.
    HoldCheckpoints(*db);
    ClaimSideFiles(*db);
  }
  sqlite3_busy_timeout(db->get(), kStoreBusyTimeoutMs);
  if (!read_only) {
    try {
      db->Exec("PRAGMA query_only=1");
      // The first read opens what lies beside the store; look at it after.
      SqliteStatement(*db, "PRAGMA application_id").Step();
    } catch (...) {
      ReleaseCheckpointsIfOurs(*db);
      throw;
    }
    // If this throws, db is closed with checkpoints still held, since ConfirmSideFiles lifts the
    // hold only as its last step.
    ConfirmSideFiles(*db);
    return db;
  }
  db->Exec("PRAGMA query_only=1");
  SqliteStatement(*db, "PRAGMA application_id").Step();
  if (reads_log && !LogIsOurs(path)) {
    throw StoreError(StoreErrorKind::kFileRule,
                     "the write-ahead log " + path +
                         "-wal changed while the store was opened: another "
                         "process changes the files beside it");
  }
  return db;
}

StoreCounts CountStore(const std::string& path) {
  const std::unique_ptr<SqliteDb> db = OpenStoreForReading(path, false);
  CheckForReading(*db, path);
  // One statement gives all three counts, so they belong to the same moment without an explicit
  // transaction.
  SqliteStatement st(*db,
                     "SELECT (SELECT count(*) FROM categories),"
                     " (SELECT count(*) FROM items),"
                     " (SELECT count(*) FROM items"
                     " WHERE linked_category IS NOT NULL)");
  st.Step();
  StoreCounts counts;
  counts.categories = static_cast<uint64_t>(st.Int(0));
  counts.items = static_cast<uint64_t>(st.Int(1));
  counts.linked_items = static_cast<uint64_t>(st.Int(2));
  return counts;
}

std::string ReadOnlyUri(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char* here = ::realpath(".", nullptr);
    if (here) {
      absolute = std::string(here) + "/" + path;
      std::free(here);
    }
  }
  std::string uri = "file:";
  for (unsigned char c : absolute) {
    // Other bytes are escaped because the URI parser gives some of them a meaning: a '?' in a
    // folder name would start the parameters. "/a b?" becomes "/a%20b%3F".
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      uri += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
  // A log the store would refuse (another user's) is never read.
  return uri + (LogIsOurs(path) ? "?mode=ro" : "?immutable=1");
}

void ReadStore(const std::string& path, const StoreVisitor& visitor,
               Passwords passwords, bool read_only) {
  const std::unique_ptr<SqliteDb> opened = OpenStoreForReading(path, read_only);
  SqliteDb& db = *opened;
  CheckForReading(db, path);
  // One read transaction: categories and items of the same moment.
  db.Exec("BEGIN");
  // Stays empty for kLeaveOut, so reading without passwords needs no key.
  std::optional<PasswordBox> box;
  if (passwords == Passwords::kUnseal)
    box.emplace(PasswordBox::KeyPathFor(path));

  // Declared after opened, the statements are destroyed before the connection. Closing it ends the
  // transaction, so no COMMIT is needed, even when a visitor throws.
  SqliteStatement categories(db, SelectCategoriesSql().c_str());
  while (categories.Step()) {
    category_info record;
    std::memset(&record, 0, sizeof record);
    ReadCategoryFields(categories, &record);
    if (visitor.category)
      visitor.category(static_cast<uint32_t>(categories.Int(1)), record);
  }
  if (!visitor.item) return;
  SqliteStatement items(db, SelectItemsSql().c_str());
  auto record = std::make_unique<item_info>();
  std::string sealed, clear;
  // Clear-text passwords are wiped once the visitor has seen them, also
  // when it throws.
  struct Wipe {
    item_info& record;
    std::string& clear;
    ~Wipe() {
      sodium_memzero(record.password, sizeof record.password);
      if (!clear.empty()) sodium_memzero(&clear[0], clear.size());
    }
  } wipe{*record, clear};
  while (items.Step()) {
    // ReadFields overwrites only as many bytes as a text has stored. Without this a short text
    // would keep the tail of the previous row's, and a row without a password would show the last
    // one.
    std::memset(record.get(), 0, sizeof *record);
    ReadItemFields(items, record.get(), &sealed);
    if (box && !sealed.empty()) {
      if (!box->Unseal(sealed, &clear))
        throw StoreError(StoreErrorKind::kKey,
                         "cannot unseal a password with " + box->key_path());
      std::memcpy(record->password, clear.data(),
                  clear.size() < sizeof record->password
                      ? clear.size()
                      : sizeof record->password);
      // The string is wiped at once; the copy in the record has to last until the visitor returns,
      // and goes with the next row's memset or with Wipe.
      sodium_memzero(&clear[0], clear.size());
    }
    visitor.item(static_cast<uint32_t>(items.Int(1)),
                 static_cast<uint32_t>(items.Int(2)), *record);
  }
}

}  // namespace vantry
