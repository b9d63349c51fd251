// vantry-transfer restore: puts the backup run made (STORE.bak) back in
// place of the store. A plain mv would leave the replaced store's
// write-ahead log or journal beside the restored file, and SQLite would
// replay it onto that file when it is next opened.
#ifndef VANTRY_TOOLS_RESTORE_COMMAND_H_
#define VANTRY_TOOLS_RESTORE_COMMAND_H_

#include <string>
#include <vector>

namespace vantry {

extern const char kRestoreUsage[];
// args: the words after "restore". Returns the exit status.
int RestoreCommand(const std::vector<std::string>& args);

}  // namespace vantry

#endif  // VANTRY_TOOLS_RESTORE_COMMAND_H_
