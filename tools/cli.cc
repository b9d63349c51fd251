#include "tools/cli.h"

#include <sys/stat.h>

#include <cstdio>

namespace vantry {

Arguments SplitArguments(const std::vector<std::string>& args,
                         std::initializer_list<const char*> flags,
                         bool allow_library) {
  Arguments out;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    bool known = false;
    for (const char* flag : flags) {
      if (a == flag) {
        out.flags.insert(a);
        known = true;
      }
    }
    if (known) continue;
    if (allow_library && a == "--library") {
      if (i + 1 == args.size()) {
        out.error = "--library needs a path";
        return out;
      }
      out.library = args[++i];
    } else if (allow_library && a.rfind("--library=", 0) == 0) {
      out.library = a.substr(10);
    } else {
      out.error = "unknown option " + Printable(a);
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

void PrintWarning(const std::string& message) {
  std::fprintf(stderr, "%s: warning: %s\n", kToolName, message.c_str());
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Counted(uint64_t n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace vantry
