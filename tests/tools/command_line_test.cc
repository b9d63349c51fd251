// The tool's one parser of a command line and the usage line and help made
// from a command's row, against a made-up command with every kind of option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

// Fills the row's handler slot; the tests here only parse and print, so it is not run.
int Nothing(const Arguments&) { return kExitOk; }

// Takes one or two operands. A null second field makes an option a plain flag, while "PATH" makes
// it take a value. The trailing 1 puts --json and --csv into one group, of which a command line
// may use only one. The line break in the --json text is there for the help's continuation line.
const CommandSpec kDemo = {
    "demo",
    "IN [OUT]",
    1,
    2,
    "demo needs an IN",
    "a command for the test",
    "About the demo.\n",
    {
        {"--plain", nullptr, "a flag"},
        {"--json", nullptr, "one of two\nformats", 1},
        {"--csv", nullptr, "the other", 1},
        {"--library", "PATH", "a value"},
    },
    "After the options.\n",
    Nothing,
};

// Each row gives the words after the command's name and what they should parse to.
TEST(CommandLineTest, ParsesAsTheRowSays) {
  struct Case {
    std::vector<std::string> words;
    const char* error;  // "" when the words parse
    bool help;
    std::vector<std::string> positional;
    std::vector<std::string> flags;
    const char* library;  // the value of --library
  } cases[] = {
      {{"a"}, "", false, {"a"}, {}, ""},
      {{"a", "b"}, "", false, {"a", "b"}, {}, ""},
      {{}, "demo needs an IN", false, {}, {}, ""},
      {{"a", "b", "c"}, "too many arguments for demo", false, {}, {}, ""},
      {{"--plain", "a"}, "", false, {"a"}, {"--plain"}, ""},
      {{"a", "--json"}, "", false, {"a"}, {"--json"}, ""},
      {{"--nope", "a"}, "unknown option --nope", false, {}, {}, ""},
      {{"--pla", "a"}, "unknown option --pla", false, {}, {}, ""},
      {{"--plain=1", "a"}, "unknown option --plain=1", false, {}, {}, ""},
      {{"--\x1b[2J", "a"}, "unknown option --\\x1B[2J", false, {}, {}, ""},
      {{"--library", "x.so", "a"}, "", false, {"a"}, {}, "x.so"},
      {{"--library=x.so", "a"}, "", false, {"a"}, {}, "x.so"},
      {{"--library=", "a"}, "", false, {"a"}, {}, ""},
      {{"a", "--library"}, "--library needs a path", false, {}, {}, ""},
      // A value is taken whole, even one that looks like an option.
      {{"--library", "--json", "a"}, "", false, {"a"}, {}, "--json"},
      {{"--json", "--csv", "a"},
       "--json and --csv do not go together",
       false,
       {},
       {},
       ""},
      {{"--csv", "--json", "a"},
       "--json and --csv do not go together",
       false,
       {},
       {},
       ""},
      // The operands are counted before the groups.
      {{"--json", "--csv"}, "demo needs an IN", false, {}, {}, ""},
      // Help comes before the count, an unknown option before the help.
      {{"--help"}, "", true, {}, {}, ""},
      {{"-h", "a", "b", "c"}, "", true, {}, {}, ""},
      {{"--help", "--json", "--csv"}, "", true, {}, {}, ""},
      {{"--help", "--nope"}, "unknown option --nope", false, {}, {}, ""},
      // "--" ends the options; "-" and "" are operands.
      {{"--", "--help"}, "", false, {"--help"}, {}, ""},
      {{"-", ""}, "", false, {"-", ""}, {}, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets keep empty words visible in a failure message: "-" and "" show as [-][].
    for (const std::string& w : c.words) label += "[" + w + "]";
    SCOPED_TRACE(label);
    Arguments arguments;
    // Starts as true so that a successful parse that forgot to set it would fail the rows
    // expecting false.
    bool help = true;
    const std::string error =
        ParseCommandLine(kDemo, c.words, &arguments, &help);
    EXPECT_EQ(error, c.error);
    // After an error the remaining columns are not compared, so the error rows leave them empty;
    // the help rows do the same below.
    if (!error.empty()) continue;
    EXPECT_EQ(help, c.help);
    if (c.help) continue;
    EXPECT_EQ(arguments.positional, c.positional);
    // Copied in the container's own order, which cannot matter while no successful row has more
    // than one flag.
    EXPECT_EQ(std::vector<std::string>(arguments.flags.begin(),
                                       arguments.flags.end()),
              c.flags);
    // An absent --library and an empty "--library=" both read as "".
    EXPECT_EQ(arguments.Value("--library"), c.library);
  }
}

TEST(CommandLineTest, UsageAndHelpComeFromTheRow) {
  // Options keep the row's order and come before the operands, and the members of a group share
  // one pair of brackets.
  EXPECT_EQ(UsageLine(kDemo),
            "vantry-transfer demo [--plain] [--json | --csv] "
            "[--library PATH] IN [OUT]");
  // The descriptions line up behind the widest option: two spaces, the 14 characters of "--library
  // PATH" and two more put them at column 18, counted from 0, and the continuation line "formats"
  // starts there too.
  EXPECT_EQ(HelpText(kDemo),
            "usage: vantry-transfer demo [--plain] [--json | --csv] "
            "[--library PATH] IN [OUT]\n"
            "\n"
            "About the demo.\n"
            "\n"
            "  --plain         a flag\n"
            "  --json          one of two\n"
            "                  formats\n"
            "  --csv           the other\n"
            "  --library PATH  a value\n"
            "\n"
            "After the options.\n");
  // With options, operands and epilogue emptied, their separators must go as well: no trailing
  // space in the usage line and no extra blank line in the help.
  CommandSpec bare = kDemo;
  bare.options.clear();
  bare.operands = "";
  bare.epilogue = "";
  EXPECT_EQ(UsageLine(bare), "vantry-transfer demo");
  EXPECT_EQ(HelpText(bare), "usage: vantry-transfer demo\n\nAbout the demo.\n");
}

#else
// Leaves a visible skipped test in builds without the tool, where the tests above are not
// compiled.
TEST(CommandLineTest, NotBuilt) { GTEST_SKIP() << "the tool is not built"; }
#endif

}  // namespace
}  // namespace vantry
