// What show writes of a store that a crafted or damaged store could make
// unsafe or wrong: dates (against the docs' sqlite3 recipe too), CSV cells
// (escapes that are told apart from the same characters in a name, cells a
// spreadsheet would run), control bytes kept from the terminal, items whose
// category is missing, task states by name, the default store.
#include "tools/show_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/cli.h"
#include "tools/text_output.h"
#include "tools/tool_process.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

ToolRun Tool(const std::vector<std::string>& args,
             const std::string& cwd = "") {
  return RunProgram(VANTRY_TOOL_PATH, args, cwd);
}

// A store of n items in the folder "a" under the root, made by run.
std::string MakeStore(const TempDir& dir, int n) {
  std::string xml = "<Folder name=\"r\"><Folder name=\"a\">";
  for (int i = 0; i < n; ++i) xml += "<Item/>";
  xml += "</Folder></Folder>";
  const std::string store = dir.Path("h.db");
  EXPECT_EQ(Tool({"run", dir.Write("old.xml", xml), store}).status, 0);
  return store;
}

// Sets a text column (and its length) of the item at position at.
void SetItemText(SqliteDb& db, int at, const std::string& column,
                 const std::string& bytes) {
  const std::string sql = "UPDATE items SET " + column + " = ?1, " + column +
                          "_length = ?2 WHERE id = (SELECT id FROM items"
                          " ORDER BY id LIMIT 1 OFFSET ?3)";
  SqliteStatement s(db, sql.c_str());
  s.BindBlob(1, bytes.data(), bytes.size());
  s.BindInt(2, static_cast<int64_t>(bytes.size()));
  s.BindInt(3, at);
  s.Run();
}

void SetItemNumber(SqliteDb& db, int at, const std::string& column,
                   double value) {
  const std::string sql = "UPDATE items SET " + column +
                          " = ?1 WHERE id = (SELECT id FROM items"
                          " ORDER BY id LIMIT 1 OFFSET ?2)";
  SqliteStatement s(db, sql.c_str());
  s.BindDouble(1, value);
  s.BindInt(2, at);
  s.Run();
}

// The CSV's data rows, each split into its cells (no cell of these tests
// holds a quote, a comma or a line break).
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells(1);
    for (char c : line) {
      if (c == ',')
        cells.emplace_back();
      else
        cells.back() += c;
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(ShowOutputTest, DatesAsOleCountsThemAndSqliteWritesThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double ole;
    const char* text;
  } cases[] = {
      {0.0, ""},   // no date
      {-0.0, ""},  // no date either
      {39538.46390046296, "2008-03-31 11:08:01"},
      {39538.46390046296 + 0.7 / 86400, "2008-03-31 11:08:01"},  // cut
      {0.5, "1899-12-30 12:00:00"},
      // Before day 0 the fraction is still the time of the day.
      {-0.25, "1899-12-30 06:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
      {-36522.75, "1800-01-01 18:00:00"},
      // Rounded up to the next midnight: later, not a day earlier.
      {-1.9999999999, "1899-12-30 00:00:00"},
      {1.9999999999, "1900-01-01 00:00:00"},
      // Years before 1 and after 9999 as ISO 8601 writes them.
      {-700000.5, "-0017-06-18 12:00:00"},
      {-693594.0, "0000-12-31 00:00:00"},
      {-693959.0, "0000-01-01 00:00:00"},
      {-693960.0, "-0001-12-31 00:00:00"},
      {2958465.0, "9999-12-31 00:00:00"},
      {2958466.0, "+10000-01-01 00:00:00"},
      {nan, ""},
      {inf, ""},
      {-inf, ""},
      {1e300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ole);
    EXPECT_EQ(DateText(c.ole), c.text);
  }
}

// The recipe of docs/tool.md, run on the store as the docs give it, says
// what show says, for dates before day 0 too.
TEST(ShowOutputTest, DocsDatetimeRecipeAgreesWithShow) {
  std::ifstream docs(std::string(VANTRY_SOURCE_DIR) + "/docs/tool.md");
  std::string line, recipe;
  const std::string command = "sqlite3 history.db \"";
  while (std::getline(docs, line)) {
    const size_t at = line.find(command + "SELECT id, datetime(");
    if (at == std::string::npos) continue;
    const size_t from = at + command.size();
    recipe = line.substr(from, line.rfind('"') - from);
  }
  ASSERT_FALSE(recipe.empty()) << "no datetime recipe in docs/tool.md";

  const double days[] = {39538.46390046296,
                         39538.46390046296 + 0.7 / 86400,
                         0.0,
                         0.5,
                         -0.25,
                         -1.25,
                         -36522.75,
                         -1.9999999999,
                         -700000.5};
  const int n = static_cast<int>(std::size(days));
  TempDir dir;
  const std::string store = MakeStore(dir, n);
  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE);
    for (int i = 0; i < n; ++i) SetItemNumber(db, i, "start_time", days[i]);
  }
  const ToolRun csv = Tool({"show", "--csv-raw", store});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  SqliteDb db(store, SQLITE_OPEN_READONLY);
  SqliteStatement s(db, recipe.c_str());
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(days[i]);
    ASSERT_TRUE(s.Step());
    const std::string sqlite = s.IsNull(1) ? "" : std::string(s.Blob(1));
    EXPECT_EQ(rows[i][10], sqlite) << recipe;
    EXPECT_EQ(rows[i][10], DateText(days[i]));
  }
}

TEST(ShowOutputTest, CsvCellsAreToldApartAndRunNothing) {
  struct Case {
    std::string gbk;
    const char* guarded;  // the cell as --csv writes it
    const char* raw;      // as --csv-raw writes it
  } cases[] = {
      {"a.zip", "a.zip", "a.zip"},
      {"\xC7\xE0", "\xE9\x9D\x92", "\xE9\x9D\x92"},  // 青
      // Control bytes and bytes that are not GBK as \xNN ...
      {"a\x1b[2J", "a\\x1B[2J", "a\\x1B[2J"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d", "a\\x0Ab\\x0Dc\\x09d"},
      {"a\x7f", "a\\x7F", "a\\x7F"},
      {"\xff.zip", "\\xFF.zip", "\\xFF.zip"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      // ... and a backslash before an x too, so that every \x is one.
      {"\\xFF.zip", "\\x5CxFF.zip", "\\x5CxFF.zip"},
      {"C:\\xfiles\\", "C:\\x5Cxfiles\\", "C:\\x5Cxfiles\\"},
      {"C:\\Downloads\\", "C:\\Downloads\\", "C:\\Downloads\\"},
      {"\\\\x", "\\\\x5Cx", "\\\\x5Cx"},
      {"\\X41", "\\X41", "\\X41"},
      {"x", "x", "x"},
      // What a spreadsheet would run, and a text's own leading quote.
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"",
       "\"=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1", "+1"},
      {"-1", "'-1", "-1"},
      {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
      {"'=1", "''=1", "'=1"},
      {"a=1", "a=1", "a=1"},
      {"\t=1", "\\x09=1", "\\x09=1"},  // escaped, so no tab leads
      // Quoted where CSV needs it.
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"-a,b", "\"'-a,b\"", "\"-a,b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.gbk));
    EXPECT_EQ(CsvCell(CsvText(c.gbk), true), c.guarded);
    EXPECT_EQ(CsvCell(CsvText(c.gbk), false), c.raw);
  }
  // The same as file names of a store, through show (the cases that CSV
  // need not quote).
  std::vector<const Case*> plain;
  for (const Case& c : cases)
    if (c.gbk.find_first_of(",\"") == std::string::npos) plain.push_back(&c);
  TempDir dir;
  const std::string store = MakeStore(dir, static_cast<int>(plain.size()));
  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE);
    for (size_t i = 0; i < plain.size(); ++i)
      SetItemText(db, static_cast<int>(i), "file_name", plain[i]->gbk);
  }
  for (const bool raw : {false, true}) {
    const ToolRun r = Tool({"show", raw ? "--csv-raw" : "--csv", store});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = CsvRows(r.out);
    ASSERT_EQ(rows.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
      EXPECT_EQ(rows[i][2], raw ? plain[i]->raw : plain[i]->guarded)
          << Printable(plain[i]->gbk);
  }
}

// No two texts give the same cell text: every short text over the letters
// that could be mistaken for one another.
TEST(ShowOutputTest, CsvTextOfTwoTextsIsNeverTheSame) {
  const std::string letters = "\\xXF5C\xff\x1b'";
  std::map<std::string, std::string> seen;  // cell text -> the text
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& t : texts)
      for (char c : letters) longer.push_back(t + c);
    for (const std::string& t : longer) {
      const auto [it, fresh] = seen.emplace(CsvText(t), t);
      ASSERT_TRUE(fresh) << "\"" << Printable(t) << "\" and \""
                         << Printable(it->second) << "\" both give "
                         << it->first;
    }
    texts = std::move(longer);
  }
}

// A crafted store: control bytes in every text, and an object of the
// schema whose name holds an escape sequence, which SQLite names when it
// refuses the schema. Nothing of it may reach the terminal raw.
TEST(ShowOutputTest, ControlBytesOfACraftedStoreNeverReachTheTerminal) {
  TempDir dir;
  const std::string store = MakeStore(dir, 1);
  const std::string evil = "\x1b]0;owned\x07\x1b[2J\r\x9b\x31m";
  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE);
    for (const char* column :
         {"url", "referrer", "comment", "directory", "file_name", "user_name"})
      SetItemText(db, 0, column, evil);
  }
  const std::string crafted = dir.Path("crafted.db");
  std::filesystem::copy_file(store, crafted);
  if (std::filesystem::exists(store + ".key"))
    std::filesystem::copy_file(store + ".key", crafted + ".key");
  {
    SqliteDb db(crafted, SQLITE_OPEN_READWRITE);
    db.Exec("CREATE TABLE evil(a)");
    // Crafting needs what the store's connections refuse.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    db.Exec("PRAGMA writable_schema = ON");
    db.Exec(("UPDATE sqlite_master SET name = 'e" + evil +
             "', sql = 'CREATE TABLE \"e" + evil +
             "\"(a \x1b[2J' WHERE name = 'evil'")
                .c_str());
  }
  const std::string old = dir.Path("old.xml");
  const std::vector<std::vector<std::string>> commands = {
      {"show", store},          {"show", "--json", store},
      {"show", "--csv", store}, {"show", "--csv-raw", store},
      {"show", crafted},        {"show", "--csv", crafted},
      {"check", old, crafted},  {"run", old, crafted},
  };
  for (const auto& args : commands) {
    std::string label;
    for (const std::string& a : args) label += a + " ";
    SCOPED_TRACE(label);
    const ToolRun r = Tool(args);
    for (const std::string* text : {&r.out, &r.err}) {
      for (char ch : *text) {
        const auto c = static_cast<unsigned char>(ch);
        EXPECT_FALSE((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f)
            << "byte " << int{c} << " in " << Printable(*text);
      }
    }
    // A CR only where CSV ends its rows.
    const bool csv = args[1] == "--csv" || args[1] == "--csv-raw";
    for (size_t i = 0; i < r.out.size(); ++i) {
      if (r.out[i] == '\r') {
        EXPECT_TRUE(csv && i + 1 < r.out.size() && r.out[i + 1] == '\n');
      }
      if (r.out[i] == '\n') {
        EXPECT_EQ(csv, i > 0 && r.out[i - 1] == '\r');
      }
    }
    EXPECT_FALSE(Has(r.err, "\r")) << Printable(r.err);
  }
}

TEST(ShowOutputTest, ItemsWhoseCategoryIsMissingAreShown) {
  TempDir dir;
  const std::string store = MakeStore(dir, 3);
  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE);
    SetItemText(db, 0, "file_name", "homeless.zip");
    SetItemText(db, 1, "file_name", "outside.zip");
    SetItemText(db, 2, "file_name", "home.zip");
    db.Exec("PRAGMA foreign_keys = OFF");
    db.Exec(
        "UPDATE items SET category = 999 WHERE id = (SELECT min(id) FROM "
        "items)");
    // A category whose parent is gone, with an item in it.
    db.Exec(
        "INSERT INTO categories SELECT 500, 777, identity, 4, CAST('lost' AS "
        "BLOB), path_length, path, internal_name_length, internal_name, "
        "system_flag FROM categories WHERE parent IS NOT NULL LIMIT 1");
    db.Exec(
        "UPDATE items SET category = 500 WHERE id = (SELECT id FROM items "
        "ORDER BY id LIMIT 1 OFFSET 1)");
  }
  const ToolRun text = Tool({"show", store});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(
      Has(text.out, "(not under the root)\n  lost\n    - outside.zip  0 bytes"))
      << text.out;
  EXPECT_TRUE(
      Has(text.out, "(missing category 999)\n  - homeless.zip  0 bytes"))
      << text.out;
  EXPECT_TRUE(Has(text.out, "2 folders, 3 items, 0 linked")) << text.out;

  const ToolRun json = Tool({"show", "--json", store});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Has(json.out,
                  "\"not_under_root\":[{\"id\":500,"
                  "\"display_name\":\"lost\""))
      << json.out;
  EXPECT_TRUE(Has(json.out, "\"without_category\":[{\"id\":")) << json.out;
  EXPECT_TRUE(Has(json.out, "\"missing_category\":999}]}\n")) << json.out;
  EXPECT_TRUE(Has(json.out, "\"file_name\":\"outside.zip\"")) << json.out;

  const ToolRun csv = Tool({"show", "--csv", store});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  EXPECT_EQ(rows[2][0], "");
  EXPECT_EQ(rows[2][2], "homeless.zip");
  EXPECT_EQ(rows[2][13], "999");
  EXPECT_EQ(rows[0][13], "");
}

TEST(ShowOutputTest, TaskStatesAreNamed) {
  struct Case {
    int state;
    const char* name;
  } cases[] = {
      {11, "state 11 (finished)"},          {12, "state 12 (marked)"},
      {2, "state 2 (old state 0)"},         {10, "state 10 (old state 1)"},
      {0, "state 0 (old state 4 or none)"}, {7, "state 7 (unknown)"},
  };
  TempDir dir;
  const std::string store = MakeStore(dir, static_cast<int>(std::size(cases)));
  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE);
    for (size_t i = 0; i < std::size(cases); ++i)
      SetItemNumber(db, static_cast<int>(i), "task_state", cases[i].state);
  }
  const ToolRun r = Tool({"show", store});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases)
    EXPECT_TRUE(Has(r.out, std::string(" bytes  ") + c.name + "\n"))
        << c.name << "\n"
        << r.out;
}

TEST(ShowOutputTest, ShowDefaultsToHistoryDbAsRunDoes) {
  TempDir dir;
  ToolRun r = Tool({"show"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "history.db: no such file")) << r.err;
  ASSERT_EQ(
      Tool({"run", dir.Write("old.xml", "<F><Item/></F>")}, dir.path()).status,
      0);
  r = Tool({"show"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "0 folders, 1 item, 0 linked")) << r.out;
  r = Tool({"show", "--csv"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

#else
TEST(ShowOutputTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }
#endif

}  // namespace
}  // namespace vantry
