/*
 * Removes a command's own files and prints a last message when SIGINT or SIGTERM arrives. Ordinary
 * code records paths in g_slots and the message in g_text ahead of time, with both signals blocked
 * in its thread, so OnInterrupt finds whole entries and has nothing to allocate. The handler
 * clears the slots, writes to stderr and then raises the signal again with its default action.
 * Paths are recorded by Take and released by Forget once the files are to stay.
 */
#include "tools/cleanup_on_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tools/cli.h"

namespace vantry {
namespace {

// Fixed room, filled only with the interrupts blocked: the handler reads it
// with nothing but unlink, rmdir and write.
constexpr size_t kSlots = 16;
// Includes the closing NUL, so the longest path taken has 4095 bytes.
constexpr size_t kPathRoom = 4096;
constexpr size_t kTextRoom = 8192;

struct Slot {
  bool used;
  bool folder;  // its files go too
  char path[kPathRoom];
};
Slot g_slots[kSlots];
char g_text[kTextRoom];
size_t g_textLength = 0;
// A single sig_atomic_t write cannot be seen half done, so SetLineOpenOnInterrupt changes it
// without blocking the signals.
volatile sig_atomic_t g_lineOpen = 0;

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Goes on after a partial write or EINTR. On another error it gives up, as the handler has nowhere
// else to report.
void WriteAll(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(2, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

// Removes the files in the folder at path. getdents64 is a plain system
// call, where readdir may allocate.
void EmptyFolder(const char* path) {
  // O_NOFOLLOW makes the open fail if path is a symbolic link, so the files of a folder elsewhere
  // are not removed.
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Static, to keep 8 KiB off the stack the handler runs on; sharing it is fine while one handler
  // runs at a time. The alignment suits the 8-byte fields of the entries.
  alignas(8) static char entries[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short length;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      // With flags 0, unlinkat removes no folders: a subfolder stays, and the rmdir of its parent
      // then fails.
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        ::unlinkat(fd, name, 0);
      at += length;
    }
  }
  ::close(fd);
}

void OnInterrupt(int signal_number) {
  const int saved_errno = errno;
  // Runs from slot 15 down to 0, so a file in a higher slot than its folder goes first and leaves
  // the folder empty for rmdir.
  for (size_t i = kSlots; i-- > 0;) {
    if (!g_slots[i].used) continue;
    if (g_slots[i].folder) EmptyFolder(g_slots[i].path);
    // unlink refuses a folder with EISDIR on Linux and EPERM under POSIX; either one leads to
    // rmdir.
    if (::unlink(g_slots[i].path) != 0 && (errno == EISDIR || errno == EPERM))
      ::rmdir(g_slots[i].path);
  }
  if (g_lineOpen) WriteAll("\r\x1b[K", 4);
  WriteAll(kToolName, std::strlen(kToolName));
  constexpr char kInterrupted[] = ": interrupted";
  WriteAll(kInterrupted, sizeof kInterrupted - 1);
  if (g_textLength > 0) {
    WriteAll(": ", 2);
    WriteAll(g_text, g_textLength);
  }
  WriteAll("\n", 1);
  // Die of the signal itself: the shell then knows the user stopped it.
  ::signal(signal_number, SIG_DFL);
  // The signal is blocked while its handler runs, so without this raise would only leave it
  // pending.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

// Call with the interrupts blocked. Frees one slot per call, so a path taken twice must be
// forgotten twice.
void Forget(const std::string& path) {
  for (size_t i = kSlots; i-- > 0;)
    if (g_slots[i].used && path == g_slots[i].path) {
      g_slots[i].used = false;
      return;
    }
}

constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

void Take(const std::string& path, bool folder) {
  if (path.empty() || path.size() >= kPathRoom) return;
  sigset_t saved;
  // Blocked until the slot is complete, or the handler could act on a half-copied path.
  const sigset_t set = Interrupts();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved);
  for (Slot& slot : g_slots)
    if (!slot.used) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.folder = folder;
      slot.used = true;
      break;
    }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  // Keeps the earlier mask, so in nested use the inner object's end does not unblock what the
  // outer one still holds.
  const sigset_t set = Interrupts();
  ::pthread_sigmask(SIG_BLOCK, &set, &m_saved);
}

InterruptsHeld::~InterruptsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
}

void InstallInterruptHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  action.sa_mask = Interrupts();  // one handler at a time
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction old;
    // An interrupt the parent ignores (a job started with nohup, say)
    // stays ignored, as the shell meant.
    if (::sigaction(signal_number, nullptr, &old) == 0 &&
        old.sa_handler == SIG_IGN)
      continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void BlockInterruptsInThisThread() {
  const sigset_t set = Interrupts();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void RemoveOnInterrupt(const std::string& path) { Take(path, false); }

void RemoveFolderOnInterrupt(const std::string& path) { Take(path, true); }

void KeepOnInterrupt(const std::string& path) {
  const InterruptsHeld held;
  Forget(path);
}

// Uses four of the 16 slots: for "x.db" also "x.db-journal", "x.db-wal" and "x.db-shm".
void RemoveDatabaseOnInterrupt(const std::string& path) {
  RemoveOnInterrupt(path);
  for (const char* suffix : kSideFiles) RemoveOnInterrupt(path + suffix);
}

void KeepDatabaseOnInterrupt(const std::string& path) {
  for (const char* suffix : kSideFiles) KeepOnInterrupt(path + suffix);
  KeepOnInterrupt(path);
}

void SetLineOpenOnInterrupt(bool open) { g_lineOpen = open ? 1 : 0; }

// Cuts the text at kTextRoom bytes. No NUL is stored, as the handler goes by g_textLength.
void SayOnInterrupt(const std::string& text) {
  const InterruptsHeld held;
  g_textLength = std::min(text.size(), kTextRoom);
  std::memcpy(g_text, text.data(), g_textLength);
}

void SayStoreUnchangedOnInterrupt(const std::string& store) {
  SayOnInterrupt(Printable(store) + " was not changed");
}

void SayBackupRunningOnInterrupt(const std::string& store) {
  // Whether an older backup exists is settled at this call, not when the interrupt comes.
  const std::string backup = store + ".bak";
  SayOnInterrupt(
      Printable(store) + " was not changed; the unfinished backup was removed" +
      (PathExists(backup) ? " (the older " + Printable(backup) + " is kept)"
                          : std::string()));
}

void SayTransferRunningOnInterrupt(const std::string& store) {
  SayOnInterrupt(
      "the transfer into " + Printable(store) +
      " was stopped; the store rolls back what it had not committed when it "
      "is next opened, so it holds its old content, or the new one if the "
      "transfer had committed it");
}

void SayStoreOnlyReadOnInterrupt(const std::string& store) {
  SayOnInterrupt(Printable(store) +
                 " was only read; the scratch store was removed");
}

}  // namespace vantry
