#include "tools/restore_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "tools/leftover_files.h"
#include "tools/store_check.h"
#include "tools/store_lock.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_error.h"
#include "vantry_manage/store_files.h"

namespace vantry {

namespace {

bool WriteAllTo(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Copies the file at from into fd and syncs it; empty or why not.
std::string CopyInto(const std::string& from, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0)
    return "cannot read " + Printable(from) + ": " + std::strerror(errno);
  static char buffer[1 << 16];
  std::string error;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = "cannot read " + Printable(from) + ": ";
    if (got <= 0) break;
    if (!WriteAllTo(fd, buffer, static_cast<size_t>(got))) {
      error = "cannot write the copy: ";
      break;
    }
  }
  if (!error.empty()) error += std::strerror(errno);
  ::close(in);
  if (error.empty() && ::fsync(fd) != 0)
    error = std::string("cannot write the copy: ") + std::strerror(errno);
  return error;
}

// SQLite's verdict on the database at path: empty when whole.
std::string IntegrityProblem(const std::string& path) {
  try {
    const std::unique_ptr<SqliteDb> db = OpenForLooking(path);
    SqliteStatement st(*db, "PRAGMA integrity_check(1)");
    const std::string verdict = st.Step() ? std::string(st.Blob(0)) : "";
    return verdict == "ok" ? std::string() : Printable(verdict);
  } catch (const StoreError& e) {
    return Printable(e.what());
  }
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A second name for the file at path, beside it, as STORE.replaced-XXXXXX:
// the replaced store is kept under it until the switch is over, and a
// later command finishes a switch that a kill cut short (leftover_files).
std::string LinkBeside(const std::string& path, const std::string& store) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ReplacedStorePrefix(store) + "XXXXXX";
    const int fd = MakeOwnTemporaryFile(&name);
    if (fd < 0) return {};
    ::close(fd);
    ::unlink(name.c_str());
    if (::link(path.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

// Whether another process holds one of SQLite's locks on the file at path
// (they lie at its pending byte and behind), asked of the kernel without
// SQLite, which would roll a journal beside a damaged file into it.
bool LockedByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0x40000000;  // SQLite's pending byte
  probe.l_len = 2 + 510;       // it, the reserved byte, the shared range
  const bool locked =
      ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// The store that is about to be replaced, held so that no other process
// uses it across the switch: out of write-ahead mode (its log folded into
// the file and removed, which needs every other connection gone), then
// under an exclusive lock, which keeps readers and writers out until the
// restored file has its name.
struct HeldStore {
  std::unique_ptr<SqliteDb> db;
  std::string busy;  // set when another process has it open
};
HeldStore HoldStore(const std::string& store) {
  HeldStore held;
  try {
    held.db = std::make_unique<SqliteDb>(
        store, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(held.db->get(), kStoreBusyTimeoutMs);
    {
      SqliteStatement mode(*held.db, "PRAGMA journal_mode=DELETE");
      if (!mode.Step() || mode.Blob(0) != "delete")
        throw StoreError(StoreErrorKind::kBusy, "busy");
    }
    held.db->Exec("BEGIN EXCLUSIVE");
    // The exclusive lock is ours now, yet a log must not be left.
    for (const std::string& side : SideFilesOf(store))
      if (PathExists(side)) throw StoreError(StoreErrorKind::kBusy, "busy");
  } catch (const StoreError& e) {
    held.db.reset();
    if (e.kind() == StoreErrorKind::kBusy || LockedByAnother(store))
      held.busy = Printable(store) +
                  " is in use by another process: close the programs that "
                  "use it and try again";
  }
  return held;
}

int RestoreCommand(const Arguments& a) {
  const std::string store =
      a.positional.empty() ? "history.db" : a.positional[0];
  if (store.empty())
    return UsageError("STORE must not be empty", kRestoreCommand);
  const std::string backup = store + ".bak";
  const std::string p = Printable(store), pb = Printable(backup);
  const std::string unchanged = "; " + p + " was not changed";

  StoreLock lock;
  const std::string in_use = lock.Acquire(store);
  if (!in_use.empty()) {
    PrintError(in_use);
    return kExitFailure;
  }
  if (lock.held()) RemoveLeftoversOf(store);
  SayStoreUnchangedOnInterrupt(store);

  // The backup: a store of ours, alone (run makes it one file). The files
  // beside it first: a look through SQLite could take them in.
  if (!PathExists(backup)) {
    PrintError("there is no backup " + pb + " to restore");
    return kExitFailure;
  }
  std::string refusal;
  for (const std::string& side : SideFilesOf(backup))
    if (refusal.empty() && PathExists(side))
      refusal = Printable(side) +
                " lies beside the backup, which run never leaves; remove it "
                "if no program has the backup open";
  const StoreLook backup_look =
      refusal.empty() ? LookAtStore(backup) : StoreLook();
  if (refusal.empty()) refusal = StoreMessage(backup, backup_look);
  if (refusal.empty() && backup_look.kind != StoreKind::kOurs)
    refusal = pb + " is not a history store (it is an empty database)";
  if (refusal.empty()) refusal = backup_look.refusal;
  if (!refusal.empty()) {
    PrintError(refusal + unchanged);
    return kExitFailure;
  }

  // What it replaces: a store, or what a store could be when damaged.
  const StoreLook look = LookAtStore(store);
  switch (look.kind) {
    case StoreKind::kFolderMissing:
    case StoreKind::kFolderNotDir:
    case StoreKind::kDirectory:
    case StoreKind::kNotRegular:
    case StoreKind::kForeign:
      PrintError(StoreMessage(store, look) + unchanged);
      return kExitFailure;
    default:
      break;
  }
  const std::string write = WriteProblem(store);
  if (!write.empty()) {
    PrintError(write + unchanged);
    return kExitFailure;
  }

  // A copy of the backup, checked whole, is what takes the store's name;
  // the backup itself stays as it is until the switch.
  std::string copy = store + ".restore-XXXXXX";
  const int fd = MakeOwnTemporaryFile(&copy);  // mode 0600
  if (fd < 0) {
    PrintError("cannot make " + Printable(copy) + ": " + std::strerror(errno) +
               unchanged);
    return kExitFailure;
  }
  RemoveDatabaseOnInterrupt(copy);
  std::string error = CopyInto(backup, fd);
  ::close(fd);
  if (error.empty()) {
    const StoreLook copy_look = LookAtStore(copy);
    if (copy_look.kind != StoreKind::kOurs ||
        copy_look.items != backup_look.items)
      error = pb + " changed while it was copied";
    else if (const std::string damage = IntegrityProblem(copy); !damage.empty())
      error = pb + " is damaged (SQLite's integrity check: " + damage + ")";
  }
  const auto drop_copy = [&] {
    ::unlink(copy.c_str());
    for (const std::string& side : SideFilesOf(copy)) ::unlink(side.c_str());
    KeepDatabaseOnInterrupt(copy);
  };
  if (!error.empty()) {
    drop_copy();
    PrintError(error + unchanged);
    return kExitFailure;
  }

  const bool existed = look.kind != StoreKind::kAbsent;
  // Side files with no store are of none: SQLite would take them into the
  // restored file.
  for (const std::string& side : SideFilesOf(store))
    if (!existed && error.empty() && PathExists(side))
      error = Printable(side) + " lies where " + p +
              " was, with no store: remove it if no program has the store "
              "open";
  if (!error.empty()) {
    drop_copy();
    PrintError(error + unchanged);
    return kExitFailure;
  }
  HeldStore held;
  if (existed) {
    // A file that is no store of ours SQLite must not open (it would take
    // in what lies beside it): it is taken as it is, with those files,
    // unless another process has it open.
    const bool sqlite_file = look.kind == StoreKind::kOurs ||
                             look.kind == StoreKind::kEmpty ||
                             look.kind == StoreKind::kUnknownVersion;
    if (sqlite_file) held = HoldStore(store);
    if (held.busy.empty() && !held.db && LockedByAnother(store))
      held.busy = p +
                  " is in use by another process: close the programs "
                  "that use it and try again";
    if (!held.busy.empty()) {
      drop_copy();
      PrintError(held.busy + unchanged);
      return kExitFailure;
    }
  }

  // The switch: the replaced store keeps a second name, the checked copy
  // takes the store's name in one rename, and the replaced store then
  // takes the backup's, with any side files it still has.
  {
    const InterruptsHeld hold;
    std::string kept;
    if (existed) {
      kept = LinkBeside(store, store);
      if (kept.empty()) error = std::strerror(errno);
      for (const std::string& side : SideFilesOf(store))
        if (error.empty() && PathExists(side) &&
            ::rename(side.c_str(),
                     (kept + side.substr(store.size())).c_str()) != 0)
          error = std::strerror(errno);
    }
    if (error.empty() && ::rename(copy.c_str(), store.c_str()) != 0)
      error = std::strerror(errno);
    if (!error.empty()) {
      // Nothing has the store's name but the store: undo the side files.
      if (!kept.empty()) {
        for (const char* suffix : kSideFileSuffixes)
          ::rename((kept + suffix).c_str(), (store + suffix).c_str());
        ::unlink(kept.c_str());
      }
      drop_copy();
      PrintError("cannot restore " + p + ": " + error + unchanged);
      return kExitFailure;
    }
    KeepDatabaseOnInterrupt(copy);
    if (existed) {
      ::rename(kept.c_str(), backup.c_str());
      for (const char* suffix : kSideFileSuffixes)
        ::rename((kept + suffix).c_str(), (backup + suffix).c_str());
    }
    SyncFolder(FolderOf(store));
    SayOnInterrupt(p + " was restored from " + pb);
  }
  held.db.reset();  // the lock on the replaced file, now the backup

  const StoreLook now = LookAtStore(store);
  std::string said = p + " restored from " + pb;
  if (now.kind == StoreKind::kOurs)
    said += ": " + Counted(now.items, "item", "items");
  if (existed) {
    said += "; what " + p + " held";
    if (look.kind == StoreKind::kOurs)
      said += " (" + Counted(look.items, "item", "items") + ")";
    said += " is now " + pb;
  }
  std::printf("%s\n", said.c_str());
  if (now.kind != StoreKind::kOurs) {
    PrintError(p + " cannot be read back after the restore: " +
               StoreMessage(store, now));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

const CommandSpec kRestoreCommand = {
    "restore",
    "[STORE]",
    0,
    1,
    "",
    "put STORE.bak back in place of STORE",
    "Puts the backup that run made, STORE.bak, back in place of the store\n"
    "STORE (default: history.db in the current folder), in one step: a\n"
    "copy of the backup is checked whole (SQLite's integrity check) before\n"
    "it replaces the store, and the write-ahead log or journal of the\n"
    "replaced store is never taken into it. What STORE held becomes\n"
    "STORE.bak, so a second restore undoes the first. The store's key file\n"
    "stays: the backup's passwords open with it.\n",
    {},
    "Refused while another process has the store open. Exit status 0 when\n"
    "restored, 1 when not (the store is then unchanged).\n",
    RestoreCommand,
};

}  // namespace vantry
