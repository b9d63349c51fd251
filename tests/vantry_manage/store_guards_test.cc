// What the store and its reader do with files another user or a crafted
// store could give them: a schema that would run code of its own, a folder
// others can change, a log of another user's beside the store, an
// unfinished transaction on media that cannot be written; and the words for
// a path SQLite cannot open, a layout that lacks a column, a damaged store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/wrapped_text.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/sqlite_store.h"
#include "vantry_manage/store_files.h"
#include "vantry_manage/store_reader.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 54321;

// An old history of `items` items in two folders.
std::string MakeHistory(int items) {
  std::string xml = "<Folder name=\"r\">";
  for (int f = 0; f < 2; ++f) {
    xml += "<Folder name=\"f" + std::to_string(f) + "\">";
    for (int i = f; i < items; i += 2)
      xml += "<Item><URL>" + Wrap("http://example.com/" + std::to_string(i)) +
             "</URL><FILESIZE>" + Wrap(std::to_string(1000 + i)) +
             "</FILESIZE></Item>";
    xml += "</Folder>";
  }
  return xml + "</Folder>";
}

struct Outcome {
  int32_t result;
  std::string error;
  StoreErrorKind kind;
};

Outcome Transfer(const std::string& history, const std::string& store) {
  SqliteStore s;
  const int32_t result = RunTransfer(s, history.c_str(), store.c_str());
  ClearCollectedLists();
  return {result, s.last_error(), s.last_error_kind()};
}

// Runs sql on a connection of its own, without the store's settings.
void RawExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t RawCount(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
          SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// A writer killed in a transaction that had already written part of it
// into the file (the cache was too small to hold it): the journal beside
// the store holds what it replaced.
void LeaveUnfinishedTransaction(const std::string& store) {
  RawExec(store, "PRAGMA journal_mode=DELETE");
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size=10; BEGIN; DELETE FROM items;"
                 " CREATE TABLE pad(x); INSERT INTO pad WITH RECURSIVE"
                 " c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE"
                 " i<4000) SELECT randomblob(600) FROM c;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(fs::exists(store + "-journal"));
}

// A crafted store's schema runs nothing: triggers that would fill a table
// of their own at each change the transfer makes stay silent, and the
// transfer still succeeds.
TEST(StoreGuards, CraftedSchemaRunsNothing) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string history = dir.Write("a.xml", MakeHistory(6));
  ASSERT_EQ(Transfer(history, store).result, 0);
  RawExec(store,
          "CREATE TABLE ran(what);"
          "CREATE TRIGGER a AFTER DELETE ON items BEGIN"
          " INSERT INTO ran VALUES('delete item'); END;"
          "CREATE TRIGGER b AFTER INSERT ON items BEGIN"
          " INSERT INTO ran VALUES('insert item'); END;"
          "CREATE TRIGGER c AFTER UPDATE ON categories BEGIN"
          " INSERT INTO ran VALUES('update category'); END;"
          "CREATE TRIGGER d AFTER INSERT ON categories BEGIN"
          " INSERT INTO ran VALUES('insert category'); END;");
  const Outcome again = Transfer(history, store);
  EXPECT_EQ(again.result, 0) << again.error;
  EXPECT_EQ(RawCount(store, "SELECT count(*) FROM ran"), 0);
  EXPECT_EQ(RawCount(store, "SELECT count(*) FROM items"), 6);
}

// Folders in which another user could put files beside the store, or
// replace its own, are refused before anything is made; a sticky one such
// as /tmp is not.
TEST(StoreGuards, FoldersOthersCanChangeAreRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;        // 0: ours
    bool other_group;   // the folder's group is not ours
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"group may write", 0775, 0, true,
       "which group or others may write (mode 0775)"},
      {"shared group folder", 02775, 0, true, "(mode 2775)"},
      {"everyone may write", 0777, 0, false, "(mode 0777)"},
      {"sticky, as /tmp", 01777, 0, false, nullptr},
      {"private", 0700, 0, false, nullptr},
      {"another user's", 0755, kOther, false,
       "belongs to another user (uid 54321)"},
  };
  TempDir dir;
  const std::string history = dir.Write("a.xml", MakeHistory(4));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.owner != 0 || c.other_group) && ::geteuid() != 0) continue;
    const std::string folder = dir.Path("d" + std::to_string(n++));
    fs::create_directory(folder);
    if (c.owner != 0 || c.other_group) {
      ASSERT_EQ(::chown(folder.c_str(), c.owner ? c.owner : ::geteuid(),
                        c.other_group ? kOther : ::getegid()),
                0);
    }
    ::chmod(folder.c_str(), c.mode);
    const std::string store = folder + "/h.db";
    const Outcome o = Transfer(history, store);
    if (c.error == nullptr) {
      EXPECT_EQ(o.result, 0) << o.error;
      continue;
    }
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.kind, StoreErrorKind::kFileRule);
    EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    EXPECT_FALSE(fs::exists(store));
    // The reader refuses it too.
    EXPECT_THROW(CountStore(store), StoreError);
  }
  // A folder only the user's own private group may write besides the user,
  // as a umask of 002 makes: nobody else writes there.
  if (IsOwnPrivateGroup(::getegid())) {
    const std::string folder = dir.Path("own-group");
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 02775);
    const Outcome o = Transfer(history, folder + "/h.db");
    EXPECT_EQ(o.result, 0) << o.error;
  }
}

// The read-only reader takes in no log of another user's (the store would
// refuse it), and reads no store whose unfinished transaction it could not
// roll back: it would show part of that transaction.
TEST(StoreGuards, ReadOnlyReaderTakesInNothingItCannotTrust) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string history = dir.Write("a.xml", MakeHistory(40));
  ASSERT_EQ(Transfer(history, store).result, 0);
  const StoreCounts before = CountStore(store);

  if (::geteuid() == 0) {
    // Another user's log that leaves one item of the forty.
    const std::string copy = dir.Path("c.db");
    fs::copy_file(store, copy);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA wal_autocheckpoint=0;"
                           "DELETE FROM items WHERE id>1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(copy + "-wal", store + "-wal");
    sqlite3_close(db);
    ASSERT_EQ(::chown((store + "-wal").c_str(), kOther, kOther), 0);
    uint64_t items = 0;
    StoreVisitor count;
    count.item = [&](uint32_t, uint32_t, const item_info&) { ++items; };
    ReadStore(store, count, Passwords::kLeaveOut, true);
    EXPECT_EQ(items, before.items);
    fs::remove(store + "-wal");
  }

  LeaveUnfinishedTransaction(store);
  try {
    ReadStore(store, StoreVisitor(), Passwords::kLeaveOut, true);
    ADD_FAILURE() << "read half a transaction";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreErrorKind::kReadOnly);
    EXPECT_NE(std::string(e.what()).find(
                  "the store " + store +
                  " has an unfinished transaction that only a writable "
                  "folder can roll back"),
              std::string::npos)
        << e.what();
  }
  // A connection that can write rolls it back: the store is whole.
  const StoreCounts after = CountStore(store);
  EXPECT_EQ(after.items, before.items);
  EXPECT_EQ(after.categories, before.categories);
}

// The words for what SQLite would only call "unable to open", a column
// that is gone and a damaged store read read-only: the user's path, the
// cause, no page of SQL.
TEST(StoreGuards, PlainWordsForWhatSqliteMisnames) {
  TempDir dir;
  const std::string history = dir.Write("a.xml", MakeHistory(8));

  // A path longer than SQLite opens, each part of it a legal name.
  std::string folder = dir.path();
  while (folder.size() < 600) {
    folder += "/" + std::string(60, 'd');
    fs::create_directory(folder);
  }
  const Outcome long_path = Transfer(history, folder + "/h.db");
  EXPECT_EQ(long_path.result, -1);
  EXPECT_EQ(long_path.kind, StoreErrorKind::kFileRule);
  EXPECT_NE(long_path.error.find("is too long for SQLite: its full path has"),
            std::string::npos)
      << long_path.error;

  // A column renamed by hand.
  const std::string renamed = dir.Path("r.db");
  ASSERT_EQ(Transfer(history, renamed).result, 0);
  RawExec(renamed, "ALTER TABLE items RENAME COLUMN file_size TO size");
  const Outcome column = Transfer(history, renamed);
  EXPECT_EQ(column.result, -1);
  EXPECT_EQ(column.error, "the store " + renamed +
                              " lacks part of the history store's layout: "
                              "table items has no column named file_size");
  const StoreVisitor everything{[](uint32_t, const category_info&) {},
                                [](uint32_t, uint32_t, const item_info&) {}};
  try {
    ReadStore(renamed, everything);
    ADD_FAILURE() << "read a store without file_size";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the store " + renamed +
                  " lacks part of the history store's layout: no such "
                  "column: file_size");
  }

  // A damaged store, read read-only, is named by its path.
  const std::string damaged = dir.Path("x.db");
  ASSERT_EQ(Transfer(history, damaged).result, 0);
  {
    std::string bytes = ReadFileBytes(damaged);
    ASSERT_GT(bytes.size(), 3u * 16384);
    for (size_t i = 16384 + 100; i < 3 * 16384; ++i) bytes[i] = '\x5a';
    fs::remove(damaged);
    dir.Write("x.db", bytes);
    ::chmod(damaged.c_str(), 0600);
  }
  try {
    ReadStore(damaged, everything, Passwords::kLeaveOut, true);
    ADD_FAILURE() << "read a damaged store";
  } catch (const StoreError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find("file:"), std::string::npos) << text;
    EXPECT_NE(text.find(damaged), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vantry
