// What every command of vantry-transfer shares: exit statuses, a small
// argument splitter, and the messages for usage errors.
#ifndef VANTRY_TOOLS_CLI_H_
#define VANTRY_TOOLS_CLI_H_

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kToolName[] = "vantry-transfer";

// A command's arguments split into flags and the words between them.
struct Arguments {
  std::vector<std::string> positional;
  bool help = false;
  std::set<std::string> flags;  // those given, e.g. "--json"
  std::string library;          // --library PATH
  std::string error;            // set when the words do not parse

  bool Has(const char* flag) const { return flags.count(flag) > 0; }
};

// Splits args; flags lists the command's on/off options, allow_library says
// whether it takes --library PATH. "--" ends the options.
Arguments SplitArguments(const std::vector<std::string>& args,
                         std::initializer_list<const char*> flags,
                         bool allow_library);

// Prints "vantry-transfer: message" and the usage line to stderr; returns
// kExitUsage for the caller to hand back.
int UsageError(const std::string& message, const char* usage);

// Prints "vantry-transfer: message" to stderr.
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

}  // namespace vantry

#endif  // VANTRY_TOOLS_CLI_H_
