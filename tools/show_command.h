// vantry-transfer show: prints a history store as a tree of categories and
// their items, as text for the terminal or as JSON. Never shows passwords.
#ifndef VANTRY_TOOLS_SHOW_COMMAND_H_
#define VANTRY_TOOLS_SHOW_COMMAND_H_

#include "tools/cli.h"

namespace vantry {

// Its row in the command table.
extern const CommandSpec kShowCommand;

}  // namespace vantry

#endif  // VANTRY_TOOLS_SHOW_COMMAND_H_
