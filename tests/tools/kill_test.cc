// Kills `vantry-transfer run` with SIGKILL at random moments of a large
// transfer into an existing store: every time, the store must pass SQLite's
// integrity check and hold either its old content or the whole new one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "support/temp_file.h"
#include "tools/tool_process.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

using Content = std::pair<int64_t, int64_t>;  // categories, items

// Opening read-write recovers what a killed writer left, as any later user
// of the store would.
std::string IntegrityCheck(const std::string& path) {
  SqliteDb db(path, SQLITE_OPEN_READWRITE);
  SqliteStatement st(db, "PRAGMA integrity_check");
  std::string out;
  while (st.Step()) out += std::string(st.Blob(0)) + "\n";
  return out;
}

Content ContentOf(const std::string& path) {
  SqliteDb db(path, SQLITE_OPEN_READWRITE);
  SqliteStatement st(db,
                     "SELECT (SELECT count(*) FROM categories),"
                     " (SELECT count(*) FROM items)");
  st.Step();
  return {st.Int(0), st.Int(1)};
}

void CopyStore(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(to + suffix);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::copy_file(from + ".key", to + ".key",
                fs::copy_options::overwrite_existing);
}

TEST(KillTest, KilledRunLeavesOldOrNewContent) {
  TempDir dir;
  const std::string big = dir.Path("big.xml");
  const std::string make = "python3 '" + std::string(VANTRY_SOURCE_DIR) +
                           "/tools/make_history.py' --items 10000 --folders "
                           "100 --seed 3 -o '" +
                           big + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  const std::string old_store = dir.Path("old.db");
  const std::string sample = dir.CopyIn(
      std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml", "old.xml");
  ASSERT_EQ(RunProgram(VANTRY_TOOL_PATH, {"run", sample, old_store}).status, 0);
  const Content old_content = ContentOf(old_store);

  // One whole run tells how long a transfer takes here.
  const std::string store = dir.Path("store.db");
  CopyStore(old_store, store);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(VANTRY_TOOL_PATH, {"run", big, store}).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const Content new_content = ContentOf(store);
  ASSERT_EQ(new_content, Content(101, 10000));

  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int64_t> moment(0, whole.count());
  int killed = 0;
  for (int round = 0; round < 20; ++round) {
    CopyStore(old_store, store);
    const std::chrono::microseconds after(moment(rng));
    SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us");
    killed += RunAndKill(VANTRY_TOOL_PATH, {"run", big, store}, after);
    ASSERT_EQ(IntegrityCheck(store), "ok\n");
    const Content got = ContentOf(store);
    EXPECT_TRUE(got == old_content || got == new_content)
        << got.first << " categories, " << got.second << " items";
  }
  EXPECT_GT(killed, 0);
}

#endif

}  // namespace
}  // namespace vantry
