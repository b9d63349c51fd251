// vantry-transfer as a user meets it: usage errors, help and version, the
// trace of a tiny history against its golden copy, run and show on a store,
// and failures that leave the store as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"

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

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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
      {{"show"}, 2, "", "show needs a STORE"},
      {{"show", "--nope", "x"}, 2, "", "unknown option --nope"},
      {{"trace"}, 2, "", "usage: vantry-transfer trace"},
      {{"trace", "--json", "x"}, 2, "", "unknown option --json"},
      {{"--help"}, 0, "Commands:", ""},
      {{"run", "--help"}, 0, "usage: vantry-transfer run", ""},
      {{"show", "--help"}, 0, "--json", ""},
      {{"trace", "-h"}, 0, "{\"result\":R}", ""},
      {{"--version"}, 0, "vantry-transfer 1.0.0\n", ""},
      {{"show", "/no/such/store.db"}, 1, "", "does not exist"},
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

TEST(ToolTest, MissingHistoryWarnsAndMakesDefaultContent) {
  TempDir dir;
  const ToolRun r = Tool({"run", dir.Path("none.xml"), dir.Path("h.db")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      Has(r.err, "warning: " + dir.Path("none.xml") + " does not exist"));
  EXPECT_TRUE(Has(r.out, "7 folders, 0 items"));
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
  const ToolRun json = Tool({"show", "--json", dir.Path("h.db")});
  EXPECT_TRUE(Has(json.out, "\"display_name\":\"\\u001b[31mred\\\\xFF\""))
      << json.out;
}

TEST(ToolTest, FailedRunLeavesTheStoreUnchanged) {
  TempDir dir;
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(Tool({"run", dir.CopyIn(kSample, "old.xml"), store}).status, 0);
  const std::string before = ReadFileBytes(store);
  // A key that does not open the stored passwords: the store refuses to
  // open, and the transfer reports failure.
  dir.Write("h.db.key", std::string(32, 'k'));
  ToolRun r = Tool({"run", dir.CopyIn(kSample, "old.xml"), store});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "the store was left unchanged")) << r.err;
  EXPECT_EQ(ReadFileBytes(store), before);

  const std::string garbage = dir.Write("garbage.db", std::string(9000, 'g'));
  r = Tool({"run", dir.CopyIn(kSample, "old.xml"), garbage});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileBytes(garbage), std::string(9000, 'g'));
  r = Tool({"show", garbage});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
}

#else
TEST(ToolTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }
#endif

}  // namespace
}  // namespace vantry
