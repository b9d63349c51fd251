// vantry-transfer trace: the transfer against a store that keeps nothing and
// prints one JSON line per store call, then the result.
#ifndef VANTRY_TOOLS_TRACE_COMMAND_H_
#define VANTRY_TOOLS_TRACE_COMMAND_H_

#include <string>
#include <vector>

namespace vantry {

extern const char kTraceUsage[];
// args: the words after "trace". Returns the exit status.
int TraceCommand(const std::vector<std::string>& args);

}  // namespace vantry

#endif  // VANTRY_TOOLS_TRACE_COMMAND_H_
