// How far a long step has come, on stderr: one line redrawn in place on a
// terminal ("carrying old.xml: 120000 of about 1000000 items (12%), 150000
// items/s, 6 s left"), a line a second when forced elsewhere, nothing
// otherwise. The step runs in the main thread; a thread of the line's own
// reads its count (the store's items accepted so far, the backup's bytes).
#ifndef VANTRY_TOOLS_PROGRESS_H_
#define VANTRY_TOOLS_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/cli.h"

namespace vantry {

// The flags a command that shows progress takes, and their rows in its
// options.
constexpr const char* kQuietFlag = "--quiet";
constexpr const char* kProgressFlag = "--progress";
inline const OptionSpec kQuietOption{
    kQuietFlag, nullptr, "never show the progress (shown on a terminal)", 1};
inline const OptionSpec kProgressOption{
    kProgressFlag, nullptr,
    "show the progress on stderr even when it is not a\n"
    "terminal (a line a second)",
    1};

enum class ProgressChoice {
  kAuto,    // shown when stderr is a terminal
  kQuiet,   // --quiet: never
  kForced,  // --progress: always
};
// From a command's flags; empty error unless both are given.
ProgressChoice ProgressChoiceOf(const Arguments& a, std::string* error);

// The opening tags named Item in the file at path, without regard to case:
// what the transfer will carry, give or take items in places it skips.
uint64_t CountItemTags(const std::string& path);

enum class ProgressUnit { kItems, kBytes };

class ProgressLine {
 public:
  // Shows label's progress until Stop: count() is called on the line's
  // thread and must be safe there; total 0 when unknown, and counted from
  // tags ("about") for items. Does nothing for kQuiet, or for kAuto when
  // stderr is not a terminal.
  ProgressLine(ProgressChoice choice, std::string label, ProgressUnit unit,
               uint64_t total, std::function<uint64_t()> count);
  // The same with the total found on the line's thread before it first
  // draws (counting the tags of a large file), while the step runs.
  ProgressLine(ProgressChoice choice, std::string label, ProgressUnit unit,
               std::function<uint64_t()> total,
               std::function<uint64_t()> count);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether a line is shown (decided in the constructor).
  static bool WouldShow(ProgressChoice choice);
  // Ends the line: erased on a terminal, a last line elsewhere.
  void Stop();

 private:
  void Start(ProgressChoice choice);
  void Run();
  std::string Text(uint64_t count, double seconds, bool done) const;
  std::string Amount(uint64_t n) const;

  std::string m_label;
  ProgressUnit m_unit = ProgressUnit::kItems;
  uint64_t m_total = 0;  // set on the thread when m_findTotal is given
  std::function<uint64_t()> m_findTotal;
  std::function<uint64_t()> m_count;
  bool m_terminal = false;
  std::chrono::steady_clock::time_point m_start;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

// Follows the transfer of old_history through the loaded store library's
// count (its export vantry_manage_session_items); shows nothing when the
// store library has no such export.
class TransferProgress {
 public:
  TransferProgress(ProgressChoice choice, const std::string& old_history);
  void Stop();

 private:
  std::unique_ptr<ProgressLine> m_line;
};

// Follows the backup of store into backup in bytes of the store's size.
class BackupProgress {
 public:
  BackupProgress(ProgressChoice choice, const std::string& store,
                 const std::string& backup);
  // What BackUpStore fills; null when no line is shown, so the backup
  // runs in one step as it does without one.
  std::atomic<double>* done() { return m_line ? &m_done : nullptr; }
  void Stop();

 private:
  std::atomic<double> m_done{0};
  std::unique_ptr<ProgressLine> m_line;
};

}  // namespace vantry

#endif  // VANTRY_TOOLS_PROGRESS_H_
