// A statement leaves a number bound again with the value it has as it is:
// whatever was bound in between, the statement runs with the last bind.
#include "vantry_manage/sqlite_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_file.h"

namespace vantry {
namespace {

TEST(SqliteStatement, RunsWithTheLastBindOfEachParameter) {
  TempDir dir;
  SqliteDb db(dir.Path("t.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  SqliteStatement st(db, "SELECT quote(?1), quote(?2)");
  using Bind = std::function<void(SqliteStatement&, int)>;
  const auto integer = [](int64_t v) -> Bind {
    return [v](SqliteStatement& s, int i) { s.BindInt(i, v); };
  };
  const auto real = [](double v) -> Bind {
    return [v](SqliteStatement& s, int i) { s.BindDouble(i, v); };
  };
  const Bind null = [](SqliteStatement& s, int i) { s.BindNull(i); };
  const Bind blob = [](SqliteStatement& s, int i) { s.BindBlob(i, "ab", 2); };
  struct Case {
    const char* what;
    std::vector<Bind> binds;  // to ?1, one run after each
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"the same number again", {integer(7), integer(7)}, {"7", "7"}},
      {"another number", {integer(7), integer(8)}, {"7", "8"}},
      {"NULL between", {integer(7), null, integer(7)}, {"7", "NULL", "7"}},
      {"a blob between", {integer(7), blob, integer(7)}, {"7", "X'6162'", "7"}},
      {"the same bits as a double", {integer(0), real(0.0)}, {"0", "0.0"}},
      {"a double, then the integer", {real(2.0), integer(2)}, {"2.0", "2"}},
      {"another double", {real(1.5), real(2.5)}, {"1.5", "2.5"}},
      {"NaN twice", {real(NAN), real(NAN)}, {"NULL", "NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh start for ?1; ?2 keeps its bind through every case.
    st.BindNull(1);
    st.BindInt(2, 42);
    for (size_t k = 0; k < c.binds.size(); ++k) {
      c.binds[k](st, 1);
      ASSERT_TRUE(st.Step());
      EXPECT_EQ(st.Blob(0), c.runs[k]) << "run " << k;
      EXPECT_EQ(st.Blob(1), "42");
      st.Reset();
    }
  }
}

}  // namespace
}  // namespace vantry
