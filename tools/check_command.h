// vantry-transfer check: proof that a store holds what an old history
// transfers to. Runs the transfer of the old history into a scratch store of
// its own and compares every category, item and link with the store's.
#ifndef VANTRY_TOOLS_CHECK_COMMAND_H_
#define VANTRY_TOOLS_CHECK_COMMAND_H_

#include "tools/cli.h"

namespace vantry {

// Its row in the command table.
extern const CommandSpec kCheckCommand;

}  // namespace vantry

#endif  // VANTRY_TOOLS_CHECK_COMMAND_H_
