#include "tools/run_command.h"

#include <cstdio>
#include <exception>

#include "tools/cli.h"
#include "tools/transfer_library.h"
#include "vantry_manage/store_reader.h"

namespace vantry {

const char kRunUsage[] =
    "vantry-transfer run [--library PATH] OLD_HISTORY [STORE]";

namespace {

constexpr char kRunHelp[] =
    "Carries the old history file OLD_HISTORY over into the history store\n"
    "STORE (default: history.db in the current folder), by loading the\n"
    "transfer library and calling its vantryTransfer as a host would.\n"
    "\n"
    "  --library PATH  the transfer library to load (else\n"
    "                  $VANTRY_TRANSFER_LIBRARY, then beside the tool and\n"
    "                  where it was built)\n"
    "\n"
    "On success prints what the store now holds. When the transfer fails the\n"
    "store is left as it was and the exit status is 1.\n";

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  const Arguments a = SplitArguments(args, false, true);
  if (!a.error.empty()) return UsageError(a.error, kRunUsage);
  if (a.help) {
    std::printf("usage: %s\n\n%s", kRunUsage, kRunHelp);
    return kExitOk;
  }
  if (a.positional.empty())
    return UsageError("run needs an OLD_HISTORY file", kRunUsage);
  if (a.positional.size() > 2)
    return UsageError("too many arguments for run", kRunUsage);
  const std::string& old_history = a.positional[0];
  const std::string store =
      a.positional.size() > 1 ? a.positional[1] : "history.db";
  if (store.empty()) return UsageError("STORE must not be empty", kRunUsage);

  TransferLibrary library(a.library);
  if (!library.ok()) {
    PrintError(library.error());
    return kExitFailure;
  }
  if (!PathExists(old_history)) {
    std::fprintf(stderr,
                 "%s: warning: %s does not exist; the store gets its default "
                 "content\n",
                 kToolName, old_history.c_str());
  }

  const int result = library.entry()(old_history.c_str(), 0, 0, store.c_str());
  if (result != 0) {
    PrintError("the transfer into " + store + " failed (result " +
               std::to_string(result) + "); the store was left unchanged");
    return kExitFailure;
  }
  try {
    const StoreCounts counts = CountStore(store);
    const uint64_t folders = counts.categories == 0 ? 0 : counts.categories - 1;
    std::printf(
        "%s -> %s: %llu folders, %llu items, %llu linked to a "
        "category\n",
        old_history.c_str(), store.c_str(),
        static_cast<unsigned long long>(folders),
        static_cast<unsigned long long>(counts.items),
        static_cast<unsigned long long>(counts.linked_items));
  } catch (const std::exception& e) {
    PrintError(std::string("the transfer succeeded but the store cannot be "
                           "read back: ") +
               e.what());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vantry
