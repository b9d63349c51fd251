// Runs the built vantry-transfer as a user would and collects what it
// printed and its exit status; can also kill it at a given moment.
#ifndef VANTRY_TESTS_TOOLS_TOOL_PROCESS_H_
#define VANTRY_TESTS_TOOLS_TOOL_PROCESS_H_

#include <chrono>
#include <string>
#include <vector>

namespace vantry {

// Whether the tool's output text holds part.
inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct ToolRun {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out, err;
};

// Runs program with args in the folder cwd (empty: the current one) and
// waits for it.
ToolRun RunProgram(const std::string& program,
                   const std::vector<std::string>& args,
                   const std::string& cwd = "");

// Starts program with its output thrown away and returns its process id;
// WaitForProgram waits for it and gives its exit status (-1 for a signal).
int StartProgram(const std::string& program,
                 const std::vector<std::string>& args);
int WaitForProgram(int pid);

// Starts program, sends SIGKILL after `after`, and waits. True when the
// signal ended it, false when it had finished first.
bool RunAndKill(const std::string& program,
                const std::vector<std::string>& args,
                std::chrono::microseconds after);

}  // namespace vantry

#endif  // VANTRY_TESTS_TOOLS_TOOL_PROCESS_H_
