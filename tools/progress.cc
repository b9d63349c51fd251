/*
 * Shows on stderr how far a long job has come, from a separate thread that polls a counter. Start
 * launches Run, which works out the total if need be and then draws and waits by turns; Stop wakes
 * and joins it, then clears the line or writes a closing one. The two threads share m_stop under
 * m_mutex, while m_total is the drawing thread's until the join. TransferProgress and
 * BackupProgress supply the counters, and create no line when none would be shown.
 */
#include "tools/progress.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "tools/cleanup_on_signal.h"
#include "vantry_manage/session_report.h"

namespace vantry {

namespace {

// How often the line is drawn again: on a terminal, in place; elsewhere
// each drawing is a line of its own.
constexpr std::chrono::milliseconds kTerminalEvery{200};
constexpr std::chrono::milliseconds kFileEvery{1000};

// A short write goes on with the rest of the text. Errors other than EINTR drop it, so a closed
// stderr does not stop the job.
void WriteToStderr(const std::string& text) {
  const char* bytes = text.data();
  size_t size = text.size();
  while (size > 0) {
    const ssize_t wrote = ::write(2, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

// Rounding comes before the unit is chosen: 59.6 becomes 60 and reads "1 min 0 s". From an hour on
// the seconds are dropped, so 3725 reads "1 h 2 min".
std::string Duration(double seconds) {
  const long s = std::lround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600)
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) +
         " min";
}

}  // namespace

// With both flags error is set and kQuiet is still returned, so the caller has to look at error.
// It is left untouched otherwise.
ProgressChoice ProgressChoiceOf(const Arguments& a, std::string* error) {
  const bool quiet = a.Has(kQuietFlag), forced = a.Has(kProgressFlag);
  if (quiet && forced) *error = "--quiet and --progress do not go together";
  return quiet    ? ProgressChoice::kQuiet
         : forced ? ProgressChoice::kForced
                  : ProgressChoice::kAuto;
}

// Matches bytes and does not parse, so a tag inside a comment counts too and the result is an
// estimate. Zero, also returned when the file cannot be opened, makes Text leave out the
// percentage.
uint64_t CountItemTags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr size_t kChunk = 1 << 20;
  constexpr char kName[] = "item";
  constexpr size_t kTag = 6;  // "<item" and the byte that ends the name
  // At most kTag - 1 = 5 bytes are carried over, so a full chunk read behind them still fits.
  std::vector<char> buffer(kChunk + kTag);
  size_t kept = 0;  // bytes carried over from the last chunk
  uint64_t count = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data() + kept, kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t size = kept + static_cast<size_t>(got);
    const char* const end = buffer.data() + size;
    const char* at = buffer.data();
    // A "<" too near the end to be judged waits for the next chunk.
    while (at + kTag <= end) {
      const char* open = static_cast<const char*>(
          std::memchr(at, '<', static_cast<size_t>(end - at)));
      if (open == nullptr || open + kTag > end) {
        at = open ? open : end;
        break;
      }
      bool match = true;
      for (size_t i = 0; i < 4 && match; ++i)
        match = (open[1 + i] | 0x20) == kName[i];
      // The byte after the name rules out longer names: "<items>" has an "s" here and is not
      // counted.
      const char after = open[5];
      if (match && (after == ' ' || after == '/' || after == '>')) ++count;
      at = open + 1;
    }
    kept = static_cast<size_t>(end - at);
    // A chunk that ends in "<it" leaves 3 bytes, and the next read lands right behind them. After
    // a short read the two ranges can overlap, hence memmove.
    std::memmove(buffer.data(), at, kept);
  }
  ::close(fd);
  return count;
}

bool ProgressLine::WouldShow(ProgressChoice choice) {
  return choice == ProgressChoice::kForced ||
         (choice == ProgressChoice::kAuto && ::isatty(2) == 1);
}

ProgressLine::ProgressLine(ProgressChoice choice, std::string label,
                           ProgressUnit unit, uint64_t total,
                           std::function<uint64_t()> count)
    : m_label(std::move(label)),
      m_unit(unit),
      m_total(total),
      m_count(std::move(count)) {
  Start(choice);
}

ProgressLine::ProgressLine(ProgressChoice choice, std::string label,
                           ProgressUnit unit, std::function<uint64_t()> total,
                           std::function<uint64_t()> count)
    : m_label(std::move(label)),
      m_unit(unit),
      m_findTotal(std::move(total)),
      m_count(std::move(count)) {
  Start(choice);
}

void ProgressLine::Start(ProgressChoice choice) {
  // No thread is started here, so Stop later finds nothing to join and writes nothing.
  if (!WouldShow(choice) || !m_count) return;
  m_terminal = ::isatty(2) == 1;
  // Set before the thread exists, as Run reads m_start and m_terminal without further care.
  m_start = std::chrono::steady_clock::now();
  // The thread starts with the interrupts blocked, so the handler runs in
  // the main thread alone.
  const InterruptsHeld held;
  if (m_terminal) SetLineOpenOnInterrupt(true);
  m_thread = std::thread([this] { Run(); });
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!m_thread.joinable()) return;
  {
    // Without the lock, m_stop could change between Run's test of it and its sleep; the wake-up
    // would be lost and the join would last until the next drawing.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - m_start;
  if (m_terminal) {
    WriteToStderr("\r\x1b[K");
    SetLineOpenOnInterrupt(false);
  } else {
    // The counter is read once more after the join, so whatever m_count uses must still be alive
    // when Stop runs.
    WriteToStderr(Text(m_count(), took.count(), true) + "\n");
  }
}

void ProgressLine::Run() {
  const auto every = m_terminal ? kTerminalEvery : kFileEvery;
  // Read only here until the thread is joined.
  if (m_findTotal) m_total = m_findTotal();
  std::unique_lock<std::mutex> lock(m_mutex);
  // Drawn once at least, however short the transfer.
  do {
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - m_start;
    const std::string text = Text(m_count(), took.count(), false);
    // The new text overwrites the old one from the left, and the escape sequence erases what a
    // longer earlier text left behind.
    WriteToStderr(m_terminal ? "\r" + text + "\x1b[K" : text + "\n");
  } while (!m_wake.wait_for(lock, every, [this] { return m_stop; }));
}

std::string ProgressLine::Amount(uint64_t n) const {
  if (m_unit == ProgressUnit::kItems)
    return std::to_string(n) + (n == 1 ? " item" : " items");
  // Kilobytes for a small total, else megabytes, the same for both ends.
  const bool small = m_total < (10u << 20);
  // The shifts round down: 3000000 bytes read "2929 KB" when the total is below 10 MiB, and "2 MB"
  // otherwise.
  return std::to_string(n >> (small ? 10 : 20)) + (small ? " KB" : " MB");
}

std::string ProgressLine::Text(uint64_t count, double seconds,
                               bool done) const {
  std::string text = m_label + ": ";
  if (done) return text + Amount(count) + " in " + Duration(seconds);
  // An item total is counted from the file's tags, so a count may pass it.
  if (m_total > 0 && count <= m_total) {
    const std::string total = Amount(m_total);
    text += m_unit == ProgressUnit::kItems
                ? std::to_string(count) + " of about " + total
                : Amount(count) + " of " + total;
    // Rounded down, so 199 of 200 shows 99% and 100% appears only when the count reaches the
    // total.
    text += " (" + std::to_string(count * 100 / m_total) + "%)";
  } else {
    text += Amount(count);
  }
  // A count above zero also keeps rate from being zero in the division below. With 50 of 200 items
  // after 10 s, the rate is 5 items/s and the remaining 150 take 30 s.
  if (seconds >= 1 && count > 0) {
    const double rate = static_cast<double>(count) / seconds;
    text += ", " +
            (m_unit == ProgressUnit::kItems
                 ? std::to_string(std::llround(rate)) + " items"
                 : Amount(static_cast<uint64_t>(rate))) +
            "/s";
    // Both numbers are unsigned, so once the count has passed the total the difference would wrap
    // to a huge value.
    if (m_total > count)
      text += ", " + Duration(static_cast<double>(m_total - count) / rate) +
              " left";
  }
  return text;
}

TransferProgress::TransferProgress(ProgressChoice choice,
                                   const std::string& old_history) {
  if (!ProgressLine::WouldShow(choice)) return;
  // The store library that the transfer library loaded with it.
  void* handle = ::dlopen("libvantry_manage.so", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD finds the library only if this process already has it, so the counter is the
  // running transfer's own. Otherwise there is no progress line, and the transfer is not affected.
  if (handle == nullptr) return;
  const auto items = reinterpret_cast<vantry_manage_session_items_fn>(
      ::dlsym(handle, "vantry_manage_session_items"));
  // The transfer library keeps it loaded.
  ::dlclose(handle);
  if (items == nullptr) return;
  // old_history is captured by value, because the thread reads it after this constructor has
  // returned.
  m_line = std::make_unique<ProgressLine>(
      choice, "carrying " + Printable(old_history), ProgressUnit::kItems,
      [old_history] { return CountItemTags(old_history); },
      [items] { return items(); });
}

void TransferProgress::Stop() {
  if (m_line) m_line->Stop();
}

BackupProgress::BackupProgress(ProgressChoice choice, const std::string& store,
                               const std::string& backup) {
  if (!ProgressLine::WouldShow(choice)) return;
  struct stat info;
  const uint64_t size = ::stat(store.c_str(), &info) == 0
                            ? static_cast<uint64_t>(info.st_size)
                            : 0;
  // m_done is scaled by the size taken above: 0.25 of 8000000 bytes counts as 2000000. The lambda
  // holds this, so the object must stay in place while the line runs.
  m_line = std::make_unique<ProgressLine>(
      choice, "saving " + Printable(backup), ProgressUnit::kBytes, size,
      [this, size] { return static_cast<uint64_t>(m_done.load() * size); });
}

// m_line is null when the constructor decided to show nothing.
void BackupProgress::Stop() {
  if (m_line) m_line->Stop();
}

}  // namespace vantry
