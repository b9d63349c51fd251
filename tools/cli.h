// What every command of vantry-transfer shares: exit statuses, the shape of
// a command (its row in the command table) and the one parser of a command
// line, and the messages for usage errors.
#ifndef VANTRY_TOOLS_CLI_H_
#define VANTRY_TOOLS_CLI_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kToolName[] = "vantry-transfer";

// One option of a command: a flag (--json) or one that takes a value
// (--library PATH, also written --library=PATH).
struct OptionSpec {
  const char* name;             // "--json"
  const char* value = nullptr;  // "PATH" for one that takes a value
  // Its lines in the command's help, joined by '\n'.
  const char* help = "";
  // Options of one group (any number above 0) exclude each other; the usage
  // shows them as [--json | --csv].
  int group = 0;
};

// A command's arguments once its command line parsed: the options given
// and the words between them.
struct Arguments {
  std::vector<std::string> positional;
  std::set<std::string> flags;                // those given, e.g. "--json"
  std::map<std::string, std::string> values;  // "--library" -> its value

  bool Has(const char* flag) const { return flags.count(flag) > 0; }
  // The value given for the option, or empty.
  std::string Value(const char* option) const;
};

// One row of the tool's command table (main.cc): everything its usage line,
// its help and the parser of its command line need, and the function that
// does the work. The usage line and the help are made from it.
struct CommandSpec {
  const char* name;      // "run"
  const char* operands;  // "OLD_HISTORY [STORE]", as the usage line shows
  size_t min_operands, max_operands;
  const char* too_few;  // the usage error for fewer operands than the least
  const char* summary;  // its line in the tool's --help
  const char* about;    // the help before the options, ending in '\n'
  std::vector<OptionSpec> options;
  const char* epilogue;  // the help after the options; may be empty
  // Runs the command with arguments that parsed (operands counted, options
  // known); returns the exit status.
  int (*run)(const Arguments& arguments);
};

// "vantry-transfer run [--allow-missing] ... OLD_HISTORY [STORE]".
std::string UsageLine(const CommandSpec& command);
// The text `COMMAND --help` prints: the usage line, the about text, the
// options, each with its help lines beside it, and the epilogue.
std::string HelpText(const CommandSpec& command);

// Parses the words after the command's name. "--" ends the options;
// --help (or -h) asks for the help. Returns an empty text with *arguments
// filled and *help set, or the usage error: an unknown option, an option
// without its value, too few or too many operands, two options of one
// group. The first of these in the words wins; the help asked for comes
// before the operands' count.
std::string ParseCommandLine(const CommandSpec& command,
                             const std::vector<std::string>& words,
                             Arguments* arguments, bool* help);

// Parses the words and runs the command: the help when asked for, the
// usage error (exit 2) when they do not parse, else command.run.
int RunCommandLine(const CommandSpec& command,
                   const std::vector<std::string>& words);

// Prints "vantry-transfer: message" and the usage line to stderr; returns
// kExitUsage for the caller to hand back. The message as PrintError's.
int UsageError(const std::string& message, const char* usage);
int UsageError(const std::string& message, const CommandSpec& command);

// Prints "vantry-transfer: message" to stderr. These three escape the
// message's control bytes as Printable does (a text already made
// Printable stays as it is), so a text from a crafted store that reaches a
// message, such as SQLite's words on its schema, acts on nothing.
void PrintError(const std::string& message);
// Prints "vantry-transfer: warning: message" to stderr.
void PrintWarning(const std::string& message);

// Text from outside (a path, a name from a store) for the terminal: control
// bytes, C1 controls and bytes that are not well-formed UTF-8 are shown as
// \xNN instead of acting on it, so what is printed is valid UTF-8. Texts
// in GBK are converted first (GbkToUtf8).
std::string Printable(std::string_view text);

// "1 folder", "2 folders": singular is the word for one, plural for others.
std::string Counted(uint64_t n, const char* singular, const char* plural);

// Whether path names something that exists.
bool PathExists(const std::string& path);
// The size of the file at path; 0 when it cannot be looked at.
uint64_t FileSize(const std::string& path);

}  // namespace vantry

#endif  // VANTRY_TOOLS_CLI_H_
