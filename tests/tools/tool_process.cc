/*
 * Forks a child, sends its output to files, executes the program and turns its end into a number
 * or a flag. Start and Wait are the two halves that the public functions share; those differ in
 * where the output goes and in what happens between the halves. A process id from StartProgram
 * goes to WaitForProgram once: Wait retries until waitpid succeeds, which it cannot do for a child
 * already collected.
 */
#include "tools/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/temp_file.h"

namespace vantry {
namespace {

pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& out,
            const std::string& err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 127 is the shell's status for a command it cannot find; here it covers a failed redirect,
    // chdir or execv.
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid, bool* signalled) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  *signalled = WIFSIGNALED(status);
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun RunProgram(const std::string& program,
                   const std::vector<std::string>& args,
                   const std::string& cwd) {
  // Output goes to files: a pipe that nobody reads until the child ends could fill up and block
  // it.
  TempDir scratch;
  const std::string out = scratch.Path("out"), err = scratch.Path("err");
  bool signalled;
  ToolRun run;
  run.status = Wait(Start(program, args, cwd, out, err), &signalled);
  run.out = ReadFileBytes(out);
  run.err = ReadFileBytes(err);
  return run;
}

int StartProgram(const std::string& program,
                 const std::vector<std::string>& args) {
  return Start(program, args, "", "/dev/null", "/dev/null");
}

int WaitForProgram(int pid) {
  bool signalled;
  return Wait(pid, &signalled);
}

bool RunAndKill(const std::string& program,
                const std::vector<std::string>& args,
                std::chrono::microseconds after) {
  const pid_t pid = Start(program, args, "", "/dev/null", "/dev/null");
  std::this_thread::sleep_for(after);
  ::kill(pid, SIGKILL);
  bool signalled;
  Wait(pid, &signalled);
  return signalled;
}

}  // namespace vantry
