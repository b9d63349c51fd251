#include "tools/trace_command.h"

#include <cstdio>

#include "tools/cli.h"
#include "tools/old_history_check.h"
#include "tools/store_check.h"
#include "tools/store_snapshot.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/tracing_store.h"

namespace vantry {

namespace {

int TraceCommand(const Arguments& a) {
  const std::string& old_history = a.positional[0];
  const std::string location =
      a.positional.size() > 1 ? a.positional[1] : "history.db";
  // The trace shows what the library does with any file; say first why it
  // cannot read this one.
  const OldFileLook look = LookAtOldFile(old_history);
  if (look.state == OldFileState::kMissing)
    PrintWarning(Printable(old_history) +
                 " does not exist; the transfer makes the default content");
  else if (look.state != OldFileState::kFine)
    PrintWarning(OldFileMessage(old_history, look));

  // stdout is buffered; one flush at the end is enough for a trace.
  TracingStore store([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
  const int32_t result =
      RunTransfer(store, old_history.c_str(), location.c_str());
  store.WriteResult(result);
  if (std::fflush(stdout) != 0) {
    PrintError("cannot write the trace");
    return kExitFailure;
  }
  return result == 0 ? kExitOk : kExitFailure;
}

}  // namespace

const CommandSpec kTraceCommand = {
    "trace",
    "OLD_HISTORY [LOCATION]",
    1,
    2,
    "trace needs an OLD_HISTORY file",
    "print the transfer's store calls as JSON lines",
    "Runs the transfer of OLD_HISTORY against a store that keeps nothing and\n"
    "prints each store call as one JSON object per line on stdout, then\n"
    "{\"result\":R}. LOCATION (default: history.db) is only handed to the\n"
    "store's init; nothing is written anywhere. Record bytes are shown in hex\n"
    "with the password masked as 2a bytes.\n",
    {},
    "",
    TraceCommand,
};

}  // namespace vantry
