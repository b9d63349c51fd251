// The tool's look at an old history file before the transfer reads it:
// whether it can be read, and a message saying why not. Nothing here
// writes.
#ifndef VANTRY_TOOLS_OLD_HISTORY_CHECK_H_
#define VANTRY_TOOLS_OLD_HISTORY_CHECK_H_

#include <cstdint>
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
  kTooLarge,    // more bytes than the transfer reads (size says how many)
};
// The most bytes an old history may have: the transfer counts them in 32
// bits and refuses a larger file without a store call.
constexpr uint64_t kMaxOldHistoryBytes = 0xFFFFFFFFull;
struct OldFileLook {
  OldFileState state = OldFileState::kFine;
  std::string reason;  // the system's text for kUnreadable
  // kMissing: where a symbolic link that leads nowhere points; empty for a
  // name with nothing behind it.
  std::string link_target;
  uint64_t size = 0;  // kTooLarge
};
OldFileLook LookAtOldFile(const std::string& path);
// "OLD: no such file", "OLD is held open by another process", ...; empty
// for kFine.
std::string OldFileMessage(const std::string& path, const OldFileLook& look);

}  // namespace vantry

#endif  // VANTRY_TOOLS_OLD_HISTORY_CHECK_H_
