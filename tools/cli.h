// What every command of vantry-transfer shares: exit statuses, a small
// argument splitter, and the messages for usage errors.
#ifndef VANTRY_TOOLS_CLI_H_
#define VANTRY_TOOLS_CLI_H_

#include <string>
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
  bool json = false;
  std::string library;  // --library PATH
  std::string error;    // set when the words do not parse
};

// Splits args; allow_json and allow_library say which options the command
// takes. "--" ends the options.
Arguments SplitArguments(const std::vector<std::string>& args, bool allow_json,
                         bool allow_library);

// Prints "vantry-transfer: message" and the usage line to stderr; returns
// kExitUsage for the caller to hand back.
int UsageError(const std::string& message, const char* usage);

// Prints "vantry-transfer: message" to stderr.
void PrintError(const std::string& message);

// Whether path names something that exists.
bool PathExists(const std::string& path);

}  // namespace vantry

#endif  // VANTRY_TOOLS_CLI_H_
