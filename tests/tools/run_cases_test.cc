// Cases of run that a single change in the tool or the store could break
// with no other test noticing: an empty SQLite file, which the store
// adopts; a key file replaced between the tool's look and the call; the
// item indexes the store drops for a bulk fill and must build again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";

ToolRun Tool(const std::vector<std::string>& args) {
  return RunProgram(VANTRY_TOOL_PATH, args);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A SQLite database without a table is no other program's: the store
// makes its tables in it.
TEST(RunCasesTest, EmptySqliteDatabaseIsAdopted) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Exec("CREATE TABLE t(x); DROP TABLE t");
  }
  ASSERT_GT(ReadFileBytes(store).size(), 0u);
  const ToolRun r = Tool({"run", dir.CopyIn(kSample, "old.xml"), store});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Has(r.out, ": 12 folders, 40 items, 13 linked to a category\n"))
      << r.out;
  EXPECT_EQ(Tool({"check", dir.Path("old.xml"), store}).status, 0);
}

// Another process puts a key of the same size in place of the store's
// between the tool's look and the call: the transfer fails on it, the
// cause is said once, and the store is not called unchanged.
TEST(RunCasesTest, KeyReplacedBeforeTheCallIsNotUnchanged) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string old = dir.CopyIn(kSample, "old.xml");
  ASSERT_EQ(Tool({"run", old, store}).status, 0);
  const std::string key = store + ".key", saved = dir.Path("saved.key");
  std::filesystem::copy_file(key, saved);
  for (const char* backup : {"--no-backup", ""}) {
    SCOPED_TRACE(backup);
    std::filesystem::copy_file(
        saved, key, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args = {"VANTRY_INTERLOPER_NEW_KEY=1",
                                     VANTRY_TOOL_PATH,
                                     "run",
                                     "--library",
                                     VANTRY_INTERLOPER_LIBRARY,
                                     old,
                                     store};
    if (*backup) args.insert(args.begin() + 3, backup);
    const ToolRun r = RunProgram("/usr/bin/env", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, "does not open this store's passwords"), 1u)
        << r.err;
    EXPECT_TRUE(Has(r.err, "; " + store + " changed during the run\n"))
        << r.err;
    EXPECT_FALSE(Has(r.err, "unchanged")) << r.err;
  }
}

// The store drops its item indexes to fill an empty table fast; the flush
// builds them again. The data would be right without them, only slow.
TEST(RunCasesTest, RunLeavesTheItemIndexes) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  const std::string old = dir.CopyIn(kSample, "old.xml");
  // A new store, then one whose items are replaced.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Tool({"run", "--no-backup", old, store}).status, 0);
    SqliteDb db(store, SQLITE_OPEN_READONLY);
    for (const char* column : {"category", "linked_category"}) {
      SqliteStatement plan(db,
                           ("EXPLAIN QUERY PLAN SELECT id FROM items WHERE " +
                            std::string(column) + "=2")
                               .c_str());
      std::string steps;
      while (plan.Step()) steps += std::string(plan.Blob(3)) + "\n";
      EXPECT_TRUE(Has(steps, "INDEX items_by_" + std::string(column))) << steps;
    }
  }
}

#endif

}  // namespace
}  // namespace vantry
