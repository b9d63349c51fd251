// vantry-transfer as a user meets it: usage errors, help and version, the
// trace of a tiny history against its golden copy, run, show and check on a
// store, the messages of failed runs, and the guards against losing a store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

const std::string kTool = VANTRY_TOOL_PATH;
const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";
const std::string kData = VANTRY_TOOLS_DATA_DIR;

ToolRun Tool(const std::vector<std::string>& args,
             const std::string& cwd = "") {
  return RunProgram(kTool, args, cwd);
}

TEST(ToolTest, UsageHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in stdout
    const char* err;  // expected in stderr
  } cases[] = {
      {{}, 2, "", "no command given"},
      {{"bogus"}, 2, "", "unknown command bogus"},
      {{"run"}, 2, "", "run needs an OLD_HISTORY"},
      {{"run", "a", "b", "c"}, 2, "", "too many arguments"},
      {{"run", "--library"}, 2, "", "--library needs a path"},
      {{"show", "a", "b"}, 2, "", "too many arguments for show"},
      {{"show", "--csv", "--csv-raw"}, 2, "", "--csv and --csv-raw do not"},
      {{"show", "--nope", "x"}, 2, "", "unknown option --nope"},
      {{"trace"}, 2, "", "usage: vantry-transfer trace"},
      {{"trace", "--json", "x"}, 2, "", "unknown option --json"},
      {{"--help"}, 0, "Commands:", ""},
      {{"run", "--help"}, 0, "usage: vantry-transfer run", ""},
      {{"show", "--help"}, 0, "--json", ""},
      {{"trace", "-h"}, 0, "{\"result\":R}", ""},
      {{"--version"}, 0, "vantry-transfer 1.0.0\n", ""},
      {{"show", "/no/such/store.db"}, 1, "", "store.db: no such file"},
      {{"show", "--json", "--csv", "x"}, 2, "", "do not go together"},
      {{"check", "x"}, 2, "", "check needs OLD_HISTORY and STORE"},
      {{"help", "run"}, 0, "--allow-missing", ""},
      {{"help", "check"}, 0, "usage: vantry-transfer check", ""},
      {{"help", "show"}, 0, "--csv", ""},
      {{"help", "nope"}, 2, "", "unknown command nope"},
      {{"run", "\x1b[2Jold.xml"}, 1, "", "\\x1B[2Jold.xml: no such file"},
      {{"run", "--library", "/no/such.so", "x"}, 1, "", "cannot load"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(Has(r.out, c.out)) << r.out;
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(ToolTest, TraceOfTinyHistoryMatchesGolden) {
  const ToolRun r =
      Tool({"trace", kData + "/tiny.xml", "st\"o\\re\xC7\xE0.db"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, ReadFileBytes(kData + "/tiny.trace"));
}

TEST(ToolTest, RunThenShowTheSample) {
  TempDir dir;
  ToolRun r = Tool({"run", dir.CopyIn(kSample, "old.xml")},
                   dir.path());  // default store
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "12 folders, 40 items, 13 linked to a category"))
      << r.out;
  ASSERT_TRUE(std::filesystem::exists(dir.Path("history.db")));

  r = Tool({"show", dir.Path("history.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      Has(r.out, "\xE9\x9D\x92\xE7\xA6\xBE  [valmoro]  system\n"));  // 青禾
  EXPECT_TRUE(Has(r.out, "-> \xE9\x9D\x92\xE7\xA6\xBE\\"));  // a link, in UTF-8
  const ToolRun json = Tool({"show", "--json", dir.Path("history.db")});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out.rfind("{\"folders\":12,\"items\":40,\"linked_items\":13,", 0),
      0u);
  // The sample's passwords all begin "pw-"; none may show.
  EXPECT_FALSE(Has(r.out, "pw-"));
  EXPECT_FALSE(Has(json.out, "pw-"));
}

TEST(ToolTest, MissingOldHistoryIsRefusedUnlessAllowed) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", dir.CopyIn(kSample, "old.xml"), store}).status, 0);
  // A typo must not replace the store's 40 items with the default content.
  ToolRun r = Tool({"run", dir.Path("typo.xml"), store});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, dir.Path("typo.xml") + ": no such file")) << r.err;
  EXPECT_EQ(Tool({"check", dir.Path("old.xml"), store}).status, 0);

  r = Tool({"run", "--allow-missing", dir.Path("none.xml"), dir.Path("n.db")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      Has(r.err, "warning: " + dir.Path("none.xml") + " does not exist"));
  EXPECT_TRUE(Has(r.out, "7 folders, 0 items")) << r.out;

  // A file with nothing to carry over is read, and the user is told.
  r = Tool({"run", dir.Write("e.xml", "<a/>"), dir.Path("e.db")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "gave no folder and no item")) << r.err;
}

TEST(ToolTest, SummaryCountsInSingularAndPlural) {
  TempDir dir;
  const ToolRun r =
      Tool({"run",
            dir.Write("one.xml",
                      "<Folder name=\"r\"><Folder name=\"a\"><Item/></Folder>"
                      "</Folder>"),
            dir.Path("h.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, ": 1 folder, 1 item, 0 linked to a category\n"))
      << r.out;
}

TEST(ToolTest, RunBacksUpAStoreThatHoldsItems) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string store = dir.Path("h.db"), backup = dir.Path("h.db.bak");
  ToolRun r = Tool({"run", old, store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(backup));  // nothing to save yet

  dir.Write("h.db.bak", "an older backup");
  r = Tool({"run", dir.Write("one.xml", "<F><Item/></F>"), store});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "h.db held 40 items: saved as " + backup)) << r.out;
  EXPECT_EQ(
      std::filesystem::status(backup).permissions() &
          std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The backup is the store as it was, passwords and all.
  ASSERT_EQ(std::filesystem::copy_file(store + ".key", backup + ".key"), true);
  r = Tool({"check", old, backup});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "12 folders, 40 items, 13 links: as")) << r.out;

  std::filesystem::remove(backup);
  ASSERT_EQ(Tool({"run", "--no-backup", old, store}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST(ToolTest, ShowEscapesWhatIsNotText) {
  TempDir dir;
  const std::string old =
      dir.Write("old.xml", "<Folder name=\"\x1b[31mred\xff\"><Item/></Folder>");
  ASSERT_EQ(Tool({"run", old, dir.Path("h.db")}).status, 0);
  const ToolRun r = Tool({"show", dir.Path("h.db")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(Has(r.out, "\\x1B[31mred\\xFF\n")) << r.out;
  // In JSON a byte that is not GBK is U+FFFD, the bytes come whole in
  // Base64 beside it: "\xFF" could be a Windows path's own text.
  const ToolRun json = Tool({"show", "--json", dir.Path("h.db")});
  EXPECT_TRUE(Has(json.out,
                  "\"display_name\":\"\\u001b[31mred\xEF\xBF\xBD\","
                  "\"display_name_bytes\":\"G1szMW1yZWT/\""))
      << json.out;
  EXPECT_FALSE(Has(json.out, "internal_name_bytes"));
}

TEST(ToolTest, FailedRunLeavesTheStoreUnchanged) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", dir.CopyIn(kSample, "old.xml"), store}).status, 0);
  const std::string before = ReadFileBytes(store);
  // A key that does not open the stored passwords: refused before the
  // transfer, and before a backup would replace an older one.
  dir.Write("h.db.key", std::string(32, 'k'));
  ToolRun r = Tool({"run", dir.CopyIn(kSample, "old.xml"), store});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "h.db.key does not open this store's passwords"))
      << r.err;
  EXPECT_EQ(ReadFileBytes(store), before);
  EXPECT_FALSE(std::filesystem::exists(store + ".bak"));

  const std::string garbage = dir.Write("garbage.db", std::string(9000, 'g'));
  r = Tool({"run", dir.CopyIn(kSample, "old.xml"), garbage});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileBytes(garbage), std::string(9000, 'g'));
  r = Tool({"show", garbage});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
}

TEST(ToolTest, CheckFindsAFieldChangedByHand) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", old, store}).status, 0);
  ToolRun r = Tool({"check", old, store});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "12 folders, 40 items, 13 links: as " + old + " transfers\n");

  {
    SqliteDb db(store, SQLITE_OPEN_READWRITE);
    db.Exec(
        "UPDATE items SET file_size=file_size+1"
        " WHERE id=(SELECT id FROM items ORDER BY id LIMIT 1 OFFSET 6);"
        "UPDATE items SET linked_category=NULL WHERE id=(SELECT id FROM items"
        " WHERE linked_category IS NOT NULL ORDER BY id LIMIT 1)");
  }
  r = Tool({"check", old, store});
  EXPECT_EQ(r.status, 1);
  // The sample's 7th item: driver29.exe, 4122710409 bytes.
  EXPECT_TRUE(Has(r.out, "item 7 (driver29.exe): file_size 4122710409 in " +
                             old + ", 4122710410 in the store\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "): linked to \xE9\x9D\x92\xE7\xA6\xBE\\")) << r.out;
  EXPECT_TRUE(Has(r.out, ", to nothing in the store\n")) << r.out;
  // The scratch store is gone, and the store was only read.
  EXPECT_EQ(
      Tool({"check", dir.Write("other.xml", "<F><Item/></F>"), store}).status,
      1);
}

TEST(ToolTest, ShowCsvAndDepthCut) {
  TempDir dir;
  ASSERT_EQ(
      Tool({"run", dir.CopyIn(kSample, "old.xml"), dir.Path("h.db")}).status,
      0);
  ToolRun r = Tool({"show", "--csv", dir.Path("h.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("category,directory,file_name,file_size,", 0), 0u);
  // The first item of the sample, its dates as text and sizes as integers.
  EXPECT_TRUE(
      Has(r.out, ",1302957854,1302957854,11,http://dl.example.com/pub/1/"))
      << r.out;
  EXPECT_TRUE(Has(r.out, ",2008-03-31 11:08:01,2008-04-01 05:31:50,,\r\n"));
  size_t rows = 0;
  for (char c : r.out) rows += c == '\n';
  EXPECT_EQ(rows, 41u);
  // The JSON of the same store parses, dates and all.
  const std::string json = dir.Path("h.json");
  ASSERT_EQ(std::system(("'" + kTool + "' show --json '" + dir.Path("h.db") +
                         "' > '" + json +
                         "' && python3 -c 'import json, sys; "
                         "json.load(open(sys.argv[1]))' '" +
                         json + "'")
                            .c_str()),
            0);

  // A text with a comma and a quote is quoted, its quote doubled.
  ASSERT_EQ(Tool({"run",
                  dir.Write("q.xml",
                            "<F><Item><URL>QUFodHRwOi8vaC9hLCJiWlo=</URL>"
                            "</Item></F>"),
                  dir.Path("q.db")})
                .status,
            0);
  r = Tool({"show", "--csv", dir.Path("q.db")});
  EXPECT_TRUE(Has(r.out, ",\"http://h/a,\"\"b\",")) << r.out;

  std::string deep;
  for (int i = 0; i < 203; ++i) deep += "<Folder name=\"d\">";
  deep += "<Item/>";
  for (int i = 0; i < 203; ++i) deep += "</Folder>";
  ASSERT_EQ(Tool({"run", dir.Write("deep.xml", deep), dir.Path("d.db")}).status,
            0);
  r = Tool({"show", dir.Path("d.db")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "... 2 folders and 1 item below, not shown\n"))
      << r.out;
  EXPECT_TRUE(Has(r.err, "2 folders and 1 item deeper than 200 levels"))
      << r.err;
  r = Tool({"show", "--json", dir.Path("d.db")});
  EXPECT_TRUE(Has(r.out, "\"not_shown\":{\"folders\":2,\"items\":1}")) << r.out;
  r = Tool({"show", "--csv", dir.Path("d.db")});
  EXPECT_EQ(r.err, "");  // every item at any depth
}

// A store on media that cannot be written: show opens it read-only.
TEST(ToolTest, ShowReadsAStoreOnReadOnlyMedia) {
  TempDir dir;
  const std::string store = dir.Path("ro/h.db");
  std::filesystem::create_directory(dir.Path("ro"));
  ASSERT_EQ(Tool({"run", dir.CopyIn(kSample, "old.xml"), store}).status, 0);
  const std::string view = dir.Path("view");
  std::filesystem::create_directory(view);
  bool mounted = false;
  if (::geteuid() == 0) {
    mounted = std::system(("mount --bind '" + dir.Path("ro") + "' '" + view +
                           "' && mount -o remount,bind,ro '" + view + "'")
                              .c_str()) == 0;
    if (!mounted) GTEST_SKIP() << "cannot make a read-only mount here";
  } else {
    std::filesystem::remove(view);
    std::filesystem::create_directory_symlink(dir.Path("ro"), view);
    std::filesystem::permissions(store, std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir.Path("ro"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_exec);
  }
  const ToolRun r = Tool({"show", view + "/h.db"});
  const ToolRun run = Tool({"run", dir.Path("old.xml"), view + "/h.db"});
  const ToolRun check = Tool({"check", dir.Path("old.xml"), view + "/h.db"});
  if (mounted)
    std::system(("umount '" + view + "'").c_str());
  else
    std::filesystem::permissions(dir.Path("ro"),
                                 std::filesystem::perms::owner_all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "12 folders, 40 items, 13 linked to a category\n"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("ro/h.db-wal")));
  // check reads it the same way.
  EXPECT_EQ(check.status, 0) << check.err;
  // run cannot write there, and says why.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, mounted
                               ? "the store " + view +
                                     "/h.db cannot be written: the folder " +
                                     view + " is on a read-only file system"
                               : "cannot write in the folder"))
      << run.err;
}

// A store named like a SQLite URI is a file of that name, for the store,
// its backup and the tool's looks alike (SQLite may be built to read such
// names as URIs, which would open x.db instead).
TEST(ToolTest, StoreNamedLikeAUriIsThatFile) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(
        RunProgram(VANTRY_TOOL_PATH, {"run", old, "file:x.db"}, dir.path())
            .status,
        0);
  const ToolRun show =
      RunProgram(VANTRY_TOOL_PATH, {"show", "file:x.db"}, dir.path());
  EXPECT_TRUE(Has(show.out, "12 folders, 40 items, 13 linked to a category\n"))
      << show.err;
  EXPECT_EQ(
      RunProgram(VANTRY_TOOL_PATH, {"check", old, "file:x.db"}, dir.path())
          .status,
      0);
  for (const char* name : {"file:x.db", "file:x.db.key", "file:x.db.bak"})
    EXPECT_TRUE(std::filesystem::exists(dir.Path(name))) << name;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("x.db")));
}

// A store on a disk with no room left: show and check still read it (the
// usual connection would make its shared-memory file beside it first).
TEST(ToolTest, ShowAndCheckReadAStoreOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string small = dir.Path("small");
  std::filesystem::create_directory(small);
  if (std::system(("mount -t tmpfs -o size=1m tmpfs '" + small + "'").c_str()))
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string store = small + "/h.db";
  const int made = Tool({"run", old, store}).status;
  std::system(
      ("head -c 2m /dev/zero > '" + small + "/fill' 2>/dev/null").c_str());
  const ToolRun show = Tool({"show", store});
  const ToolRun check = Tool({"check", old, store});
  std::system(("umount '" + small + "'").c_str());
  ASSERT_EQ(made, 0);
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_TRUE(Has(show.out, "12 folders, 40 items, 13 linked to a category\n"));
  EXPECT_EQ(check.status, 0) << check.err;
}

TEST(ToolTest, TraceSaysWhyItCannotRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("d.xml"));
  const ToolRun r = Tool({"trace", dir.Path("d.xml")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "d.xml is a directory, not an old history file"))
      << r.err;
  EXPECT_EQ(r.out, "{\"result\":-1}\n");
}

#else
TEST(ToolTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }
#endif

}  // namespace
}  // namespace vantry
