// vantry-transfer restore: puts the backup run made (STORE.bak) back in
// place of the store. A plain mv would leave the replaced store's
// write-ahead log or journal beside the restored file, and SQLite would
// replay it onto that file when it is next opened.
#ifndef VANTRY_TOOLS_RESTORE_COMMAND_H_
#define VANTRY_TOOLS_RESTORE_COMMAND_H_

#include "tools/cli.h"

namespace vantry {

// Its row in the command table.
extern const CommandSpec kRestoreCommand;

}  // namespace vantry

#endif  // VANTRY_TOOLS_RESTORE_COMMAND_H_
