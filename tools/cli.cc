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

namespace {

// The length of the well-formed UTF-8 sequence at the start of text that
// is no control character (C1 controls act on some terminals), or 0.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char c = byte(0);
  size_t n;
  uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      code < 0xA0)
    return 0;
  return n;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += text[i++];
      continue;
    }
    // UTF-8 as it is; any other byte escaped, so the text stays UTF-8.
    const size_t n = c >= 0x80 ? Utf8Length(text.substr(i)) : 0;
    if (n) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", c);
    out += escape;
    ++i;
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
