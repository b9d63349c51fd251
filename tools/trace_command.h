// vantry-transfer trace: the transfer against a store that keeps nothing and
// prints one JSON line per store call, then the result.
#ifndef VANTRY_TOOLS_TRACE_COMMAND_H_
#define VANTRY_TOOLS_TRACE_COMMAND_H_

#include "tools/cli.h"

namespace vantry {

// Its row in the command table.
extern const CommandSpec kTraceCommand;

}  // namespace vantry

#endif  // VANTRY_TOOLS_TRACE_COMMAND_H_
