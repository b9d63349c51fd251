#include "tools/cli.h"

#include <sys/stat.h>

#include <cstdio>

namespace vantry {

Arguments SplitArguments(const std::vector<std::string>& args, bool allow_json,
                         bool allow_library) {
  Arguments out;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (allow_json && a == "--json") {
      out.json = true;
    } else if (allow_library && a == "--library") {
      if (i + 1 == args.size()) {
        out.error = "--library needs a path";
        return out;
      }
      out.library = args[++i];
    } else if (allow_library && a.rfind("--library=", 0) == 0) {
      out.library = a.substr(10);
    } else {
      out.error = "unknown option " + a;
      return out;
    }
  }
  return out;
}

int UsageError(const std::string& message, const char* usage) {
  std::fprintf(stderr, "%s: %s\nusage: %s\nTry '%s --help'.\n", kToolName,
               message.c_str(), usage, kToolName);
  return kExitUsage;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kToolName, message.c_str());
}

bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace vantry
