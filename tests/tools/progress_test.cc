// run's and check's progress on stderr: drawn in place on a terminal (a pseudo
// terminal here), a line a second where --progress forces it, nothing in a
// pipe or with --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "tools/tool_process.h"

namespace vantry {
namespace {

#ifdef VANTRY_TOOL_PATH

const std::string kSample =
    std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml";

// Runs the tool with a terminal as its stderr: what it wrote there, and
// its exit status.
std::pair<std::string, int> RunOnTerminal(
    const std::vector<std::string>& args) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  std::vector<std::string> words = {VANTRY_TOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int err = ::open(slave.c_str(), O_RDWR);
    const int out = ::open("/dev/null", O_WRONLY);
    if (err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0)
      ::_exit(127);
    ::close(master);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the tool has closed the terminal
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ProgressTest, ShownOnATerminalOrWhenForced) {
  TempDir dir;
  const std::string old = dir.CopyIn(kSample, "old.xml");
  const std::string store = dir.Path("h.db");

  // Drawn in place and erased at the end: the summary stays alone.
  auto [text, status] = RunOnTerminal({"run", "--no-backup", old, store});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Has(text, "\rcarrying " + old + ": ")) << text;
  EXPECT_TRUE(Has(text, " of about 40 items (")) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << text;
  std::tie(text, status) =
      RunOnTerminal({"run", "--no-backup", "--quiet", old, store});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "");

  // Elsewhere only when forced, as lines, the last one the total.
  ToolRun r = RunProgram(VANTRY_TOOL_PATH, {"run", "--no-backup", old, store});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = RunProgram(VANTRY_TOOL_PATH,
                 {"run", "--no-backup", "--progress", old, store});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("carrying " + old + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(Has(r.err, " of about 40 items (")) << r.err;
  EXPECT_TRUE(Has(r.err, "\ncarrying " + old + ": 40 items in ")) << r.err;

  // The backup too, in bytes.
  r = RunProgram(VANTRY_TOOL_PATH, {"run", "--progress", old, store});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("saving " + store + ".bak: ", 0), 0u) << r.err;
  EXPECT_TRUE(Has(r.err, " KB of ")) << r.err;
  EXPECT_TRUE(Has(r.err, "\nsaving " + store + ".bak: ")) << r.err;
  EXPECT_TRUE(Has(r.err, " KB in ")) << r.err;

  r = RunProgram(VANTRY_TOOL_PATH,
                 {"run", "--quiet", "--progress", old, store});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "--quiet and --progress do not go together")) << r.err;

  // check's transfer into its scratch store, the same way.
  std::tie(text, status) = RunOnTerminal({"check", old, store});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Has(text, "\rtransferring " + old + ": ")) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << text;
  r = RunProgram(VANTRY_TOOL_PATH, {"check", old, store});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = RunProgram(VANTRY_TOOL_PATH, {"check", "--progress", old, store});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.err, "transferring " + old + ": 40 items in ")) << r.err;
  r = RunProgram(VANTRY_TOOL_PATH,
                 {"check", "--quiet", "--progress", old, store});
  EXPECT_EQ(r.status, 2);
}

#endif

}  // namespace
}  // namespace vantry
