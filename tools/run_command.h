// vantry-transfer run: the main job. Loads the transfer library as a host
// does, carries an old history into a store, and reports what arrived.
#ifndef VANTRY_TOOLS_RUN_COMMAND_H_
#define VANTRY_TOOLS_RUN_COMMAND_H_

#include "tools/cli.h"

namespace vantry {

// Its row in the command table.
extern const CommandSpec kRunCommand;

}  // namespace vantry

#endif  // VANTRY_TOOLS_RUN_COMMAND_H_
