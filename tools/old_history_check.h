// The tool's look at an old history file before the transfer reads it:
// whether it can be read, and a message saying why not. Nothing here
// writes.
#ifndef VANTRY_TOOLS_OLD_HISTORY_CHECK_H_
#define VANTRY_TOOLS_OLD_HISTORY_CHECK_H_

#include <string>

namespace vantry {

// Why an old history cannot be read; kFine when it can.
enum class OldFileState {
  kFine,
  kMissing,
  kDirectory,
  kNotRegular,
  kUnreadable,  // reason says why
  kHeld,        // another process holds it (the transfer needs it alone)
};
struct OldFileLook {
  OldFileState state = OldFileState::kFine;
  std::string reason;  // the system's text for kUnreadable
};
OldFileLook LookAtOldFile(const std::string& path);
// "OLD: no such file", "OLD is held open by another process", ...; empty
// for kFine.
std::string OldFileMessage(const std::string& path, const OldFileLook& look);

}  // namespace vantry

#endif  // VANTRY_TOOLS_OLD_HISTORY_CHECK_H_
