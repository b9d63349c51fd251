// vantry-transfer: runs the history transfer as a host would (run), shows a
// history store (show), proves a store holds what an old history transfers
// to (check), and traces the transfer's store calls (trace). main only
// picks the command.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/check_command.h"
#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "tools/restore_command.h"
#include "tools/run_command.h"
#include "tools/show_command.h"
#include "tools/trace_command.h"

namespace {

constexpr char kUsage[] = "vantry-transfer COMMAND [ARGS]";

// The commands, in the order --help lists them. Each row is the command's
// CommandSpec, defined beside its code: its usage line, help and options
// are made from it, and its command line is parsed by it. A new command is
// one row here.
const vantry::CommandSpec* const kCommands[] = {
    &vantry::kRunCommand,   &vantry::kShowCommand,    &vantry::kCheckCommand,
    &vantry::kTraceCommand, &vantry::kRestoreCommand,
};

void PrintHelp() {
  std::string commands;
  for (const vantry::CommandSpec* command : kCommands)
    commands += "  " + vantry::UsageLine(*command) + "\n      " +
                command->summary + "\n";
  std::printf(
      "usage: %s\n\n"
      "Carries an old download history into the history store.\n\n"
      "Commands:\n"
      "%s\n"
      "  help COMMAND, COMMAND --help  that command's help\n"
      "  --help     this text\n"
      "  --version  the tool's version\n\n"
      "Exit status: 0 done, 1 failed, 2 usage error.\n",
      kUsage, commands.c_str());
}

int Dispatch(const std::string& name, const std::vector<std::string>& rest) {
  for (const vantry::CommandSpec* command : kCommands)
    if (name == command->name) return vantry::RunCommandLine(*command, rest);
  return vantry::UsageError("unknown command " + vantry::Printable(name),
                            kUsage);
}

// The store's key and clear-text passwords pass through this process's
// memory (run, check): no core dump may keep them. The library leaves its
// host's settings alone, so the host does this.
void TurnCoreDumpsOff() {
  const struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  TurnCoreDumpsOff();
  vantry::InstallInterruptHandlers();
  if (argc < 2) return vantry::UsageError("no command given", kUsage);
  const std::string command = argv[1];
  const std::vector<std::string> rest(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" ||
      (command == "help" && rest.empty())) {
    PrintHelp();
    return vantry::kExitOk;
  }
  if (command == "help") {
    if (rest.size() > 1)
      return vantry::UsageError("help takes one COMMAND", kUsage);
    return Dispatch(rest[0], {"--help"});
  }
  if (command == "--version") {
    std::printf("%s %s\n", vantry::kToolName, VANTRY_VERSION);
    return vantry::kExitOk;
  }
  return Dispatch(command, rest);
}
