/*
 * Turns the words of a command line into Arguments, and prints usage, help and errors.
 * RunCommandLine has ParseCommandLine check the words against the command's CommandSpec, then
 * reports the error, prints the help or calls the command's run function. The parser, UsageLine
 * and HelpText read the same option table, so a new option needs only its row there. Messages to
 * stderr go through Printable, which keeps control bytes in a file name from acting on the
 * terminal.
 */
#include "tools/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vantry {

// An option that was not given and one given an empty value both come back as an empty string.
std::string Arguments::Value(const char* option) const {
  const auto it = values.find(option);
  return it == values.end() ? std::string() : it->second;
}

namespace {

// "--library PATH" for one that takes a value, else its name.
std::string Spelling(const OptionSpec& option) {
  return option.value ? std::string(option.name) + " " + option.value
                      : std::string(option.name);
}

// "--library needs a path".
std::string NeedsValue(const OptionSpec& option) {
  // Only for an option that takes a value: a null value here would be undefined behaviour.
  std::string value = option.value;
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::string(option.name) + " needs a " + value;
}

}  // namespace

// Options with the same group above 0 share one pair of brackets, even if they are apart in the
// table: "--a" and "--b PATH" in group 1 give "[--a | --b PATH]". Group 0 means the option stands
// alone.
std::string UsageLine(const CommandSpec& command) {
  std::string line = std::string(kToolName) + " " + command.name;
  const std::vector<OptionSpec>& options = command.options;
  for (size_t i = 0; i < options.size(); ++i) {
    const int group = options[i].group;
    bool shown = false;  // a group is shown whole at its first option
    for (size_t j = 0; j < i && group > 0; ++j)
      shown = shown || options[j].group == group;
    if (shown) continue;
    line += " [" + Spelling(options[i]);
    for (size_t j = i + 1; j < options.size() && group > 0; ++j)
      if (options[j].group == group) line += " | " + Spelling(options[j]);
    line += "]";
  }
  if (*command.operands) line += std::string(" ") + command.operands;
  return line;
}

std::string HelpText(const CommandSpec& command) {
  std::string text = "usage: " + UsageLine(command) + "\n\n" + command.about;
  // The longest spelling sets the column of the help texts: two spaces, the spelling, two more.
  // With a longest spelling of 15 the text starts after 19 characters, and its further lines are
  // indented by the same width + 4.
  size_t width = 0;
  for (const OptionSpec& option : command.options)
    width = std::max(width, Spelling(option).size());
  if (!command.options.empty()) text += "\n";
  for (const OptionSpec& option : command.options) {
    const std::string spelling = Spelling(option);
    text += "  " + spelling + std::string(width - spelling.size() + 2, ' ');
    for (const char* line = option.help; *line;) {
      const char* end = std::strchr(line, '\n');
      if (!end) end = line + std::strlen(line);
      if (line != option.help) text += std::string(width + 4, ' ');
      text.append(line, end) += '\n';
      // Steps over the newline, or stays on the closing NUL and ends the loop, so a newline at the
      // end of a help text adds no blank line.
      line = *end ? end + 1 : end;
    }
  }
  if (*command.epilogue) text += std::string("\n") + command.epilogue;
  return text;
}

// Returns the message for a usage error, or an empty string. Earlier contents of *arguments are
// dropped, and after an error it may be partly filled.
std::string ParseCommandLine(const CommandSpec& command,
                             const std::vector<std::string>& words,
                             Arguments* arguments, bool* help) {
  Arguments& out = *arguments;
  out = Arguments();
  *help = false;
  bool options_done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" is an operand, and so is every word after "--", even one like "-x".
    if (options_done || word.size() < 2 || word[0] != '-') {
      out.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    // Parsing goes on after a help request, so an unknown option beside it is still an error. The
    // operand count and the group conflicts are not checked then.
    if (word == "--help" || word == "-h") {
      *help = true;
      continue;
    }
    const OptionSpec* known = nullptr;
    std::string value;
    // Tells "--name=" with an empty value from "--name" alone, which takes the next word. The "="
    // form fits only options that take a value, so "--allow-missing=x" is an unknown option.
    bool has_value = false;
    for (const OptionSpec& option : command.options) {
      const std::string name = option.name;
      if (word == name) {
        known = &option;
      } else if (option.value && word.rfind(name + "=", 0) == 0) {
        known = &option;
        value = word.substr(name.size() + 1);
        has_value = true;
      }
      if (known) break;
    }
    if (!known) return "unknown option " + Printable(word);
    if (!known->value) {
      out.flags.insert(known->name);
      continue;
    }
    if (!has_value) {
      if (i + 1 == words.size()) return NeedsValue(*known);
      // The next word is taken as it is, even if it starts with "-".
      value = words[++i];
    }
    // If an option is repeated, the last value wins.
    out.values[known->name] = value;
  }
  if (*help) return {};
  if (out.positional.size() < command.min_operands) return command.too_few;
  if (out.positional.size() > command.max_operands)
    return std::string("too many arguments for ") + command.name;
  const std::vector<OptionSpec>& options = command.options;
  // Compares each pair of different options once, so giving one option twice is no conflict with
  // itself.
  for (size_t i = 0; i < options.size(); ++i)
    for (size_t j = i + 1; j < options.size(); ++j)
      if (options[i].group > 0 && options[i].group == options[j].group &&
          (out.flags.count(options[i].name) ||
           out.values.count(options[i].name)) &&
          (out.flags.count(options[j].name) ||
           out.values.count(options[j].name)))
        return std::string(options[i].name) + " and " + options[j].name +
               " do not go together";
  return {};
}

int RunCommandLine(const CommandSpec& command,
                   const std::vector<std::string>& words) {
  Arguments arguments;
  bool help = false;
  const std::string error = ParseCommandLine(command, words, &arguments, &help);
  if (!error.empty()) return UsageError(error, command);
  if (help) {
    std::fputs(HelpText(command).c_str(), stdout);
    return kExitOk;
  }
  return command.run(arguments);
}

int UsageError(const std::string& message, const char* usage) {
  std::fprintf(stderr, "%s: %s\nusage: %s\nTry '%s --help'.\n", kToolName,
               Printable(message).c_str(), usage, kToolName);
  return kExitUsage;
}

int UsageError(const std::string& message, const CommandSpec& command) {
  return UsageError(message, UsageLine(command).c_str());
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kToolName, Printable(message).c_str());
}

void PrintWarning(const std::string& message) {
  std::fprintf(stderr, "%s: warning: %s\n", kToolName,
               Printable(message).c_str());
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
  // Refuses a code written in more bytes than it needs: E0 80 80 would decode to 0. Two-byte forms
  // need no test here, since the leads C0 and C1 are already excluded above.
  const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      code < 0xA0)
    return 0;
  return n;
}

}  // namespace

// A newline becomes \x0A, so a message stays on one line. Text that has been through here once
// passes a second time unchanged, because the escapes are plain ASCII; callers can therefore
// escape a name and hand the whole message to PrintError.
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
    // Room for the backslash, the x, two digits and the NUL.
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

// stat follows symbolic links, so a link to nothing counts as absent, as does a path that cannot
// be reached.
bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// 0 means an empty file or a failed stat; a caller that must tell them apart needs another check.
uint64_t FileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size)
                                          : 0;
}

}  // namespace vantry
