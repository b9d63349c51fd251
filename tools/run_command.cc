#include "tools/run_command.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "tools/leftover_files.h"
#include "tools/old_file_guard.h"
#include "tools/old_history_check.h"
#include "tools/older_backup.h"
#include "tools/progress.h"
#include "tools/run_diagnosis.h"
#include "tools/store_check.h"
#include "tools/store_library.h"
#include "tools/store_lock.h"
#include "tools/store_snapshot.h"
#include "tools/transfer_library.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_reader.h"

namespace vantry {
namespace {

// The sequence: the old file's and the store's checks, the lock, the
// backup, the call, and the report of what arrived or why it failed
// (run_diagnosis).
int RunCommand(const Arguments& a) {
  std::string usageError;
  const ProgressChoice progressChoice = ProgressChoiceOf(a, &usageError);
  if (!usageError.empty()) return UsageError(usageError, kRunCommand);
  const std::string& old_history = a.positional[0];
  const std::string store =
      a.positional.size() > 1 ? a.positional[1] : "history.db";
  if (old_history.empty())
    return UsageError("OLD_HISTORY must not be empty", kRunCommand);
  if (store.empty()) return UsageError("STORE must not be empty", kRunCommand);

  TransferLibrary library(a.Value("--library"));
  if (!library.ok()) {
    PrintError(library.error());
    return kExitFailure;
  }

  // The old history: a typo must not replace a store with default content.
  const OldFileLook old_look = LookAtOldFile(old_history);
  if (old_look.state == OldFileState::kMissing) {
    if (!a.Has("--allow-missing")) {
      PrintError(OldFileMessage(old_history, old_look) +
                 " (--allow-missing gives the store its default content)");
      return kExitFailure;
    }
    PrintWarning(Printable(old_history) +
                 " does not exist; the store gets its default content");
  } else if (old_look.state != OldFileState::kFine) {
    PrintError(OldFileMessage(old_history, old_look));
    return kExitFailure;
  }
  const std::string not_old = OldFileIsStoreProblem(old_history, store);
  if (!not_old.empty()) {
    PrintError(not_old);
    return kExitFailure;
  }
  // One run per store, from the first look at it to the end.
  StoreLock lock;
  const std::string held = lock.Acquire(store);
  if (!held.empty()) {
    PrintError(held);
    return kExitFailure;
  }
  if (lock.held()) RemoveLeftoversOf(store);
  SayStoreUnchangedOnInterrupt(store);

  // What the store would refuse is refused here, before a backup is made
  // and before the call: in the store's words where it has them.
  const StoreLook look = LookAtStore(store);
  std::string refusal = StoreMessage(store, look);
  const bool usable = refusal.empty();
  if (usable) refusal = look.refusal;
  // A store on read-only media cannot even be looked at through SQLite.
  if (refusal.empty() || look.kind == StoreKind::kUnreadable) {
    const std::string write = WriteProblem(store);
    if (!write.empty()) refusal = write;
  }
  if (refusal.empty() && usable)
    refusal =
        KeyProblem(store, look.kind == StoreKind::kOurs && look.has_passwords);
  if (!refusal.empty()) {
    PrintError(refusal);
    return kExitFailure;
  }
  if (look.kind == StoreKind::kOurs && StoreIsBusy(store))
    PrintWarning(Printable(store) +
                 " is busy: another process is writing to it; waiting up to " +
                 std::to_string(kStoreBusyTimeoutMs / 1000) + " s");

  StoreSnapshot snapshot(store);
  uint64_t backup_bytes = 0;  // the size of the backup this run made
  OlderBackup older;          // until the run succeeds
  if (look.kind == StoreKind::kOurs && look.items > 0 &&
      !a.Has("--no-backup")) {
    const std::string backup = store + ".bak";
    SayBackupRunningOnInterrupt(store);
    older.Keep(store);
    BackupProgress saving(progressChoice, store, backup);
    const std::string error =
        snapshot.db() ? BackUpStore(*snapshot.db(), backup, saving.done())
                      : "cannot save " + Printable(backup) + ": " +
                            Printable(store) + " cannot be opened";
    saving.Stop();
    if (!error.empty()) {
      PrintError(error +
                 "; nothing was changed (--no-backup skips the "
                 "backup)");
      return kExitFailure;
    }
    std::printf("%s held %s: saved as %s\n", Printable(store).c_str(),
                Counted(look.items, "item", "items").c_str(),
                Printable(backup).c_str());
    // Before the transfer's own messages, also when both go to one file.
    std::fflush(stdout);
    backup_bytes = FileSize(backup);
    older.NewBackupMade();
  }

  SayTransferRunningOnInterrupt(store);
  const auto start = std::chrono::steady_clock::now();
  TransferProgress progress(progressChoice, old_history);
  const int result = library.entry()(old_history.c_str(), 0, 0, store.c_str());
  progress.Stop();
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  // The store's report of the transfer's session, where the store gives one.
  const std::optional<vantry_manage_session_info> session = ReadStoreSession();
  if (result != 0) {
    const std::string store_text = StoreLastError();
    std::string state = StateAfterFailure(store, snapshot, session);
    if (!(session && session->flushed) &&
        snapshot.Compare() == StoreSnapshot::Change::kUnchanged &&
        older.PutBack()) {
      state += "; the older " + Printable(store + ".bak") + " was put back";
      backup_bytes = 0;  // the new one, a copy of the store, is gone
    }
    snapshot.Release();
    const FailureCause cause = DiagnoseFailure(
        old_history, store, look, session, store_text, took.count());
    std::string message =
        "the transfer into " + Printable(store) + " failed: " + cause.text;
    if (!store_text.empty() && !cause.has_store_text)
      message += " (the store: " + Printable(store_text) + ")";
    // The backup just made sits in the same folder: it may be what filled it.
    if (backup_bytes > 0 && cause.disk_full)
      message += "; the backup " + Printable(store + ".bak") +
                 " made first takes " + std::to_string(backup_bytes / 1024) +
                 " KB of it (--no-backup skips it)";
    PrintError(message + "; " + state);
    return kExitFailure;
  }

  const bool reported = session && session->calls > 0;
  uint64_t folders = 0, items = 0, linked = 0;
  if (reported && !session->default_content) {
    // The transfer's own counts: no other process's rows among them.
    folders = session->categories_added;
    items = session->items_added;
    linked = session->items_linked;
  } else {
    // The default content is the store's own, and a store without a report
    // tells only what it holds now: read it back.
    try {
      const StoreCounts counts = CountStore(store);
      folders = counts.categories == 0 ? 0 : counts.categories - 1;
      items = counts.items;
      linked = counts.linked_items;
    } catch (const std::exception& e) {
      PrintError(std::string("the transfer succeeded but the store cannot be "
                             "read back: ") +
                 e.what());
      return kExitFailure;
    }
  }
  if (reported && session->default_content &&
      old_look.state != OldFileState::kMissing)
    PrintWarning(Printable(old_history) +
                 " gave no folder and no item; the store now holds its "
                 "default content");
  // Without the report the rows read back may include another process's.
  std::printf("%s -> %s: %s%s, %s, %s linked to a category\n",
              Printable(old_history).c_str(), Printable(store).c_str(),
              reported ? "" : "done; the store holds ",
              Counted(folders, "folder", "folders").c_str(),
              Counted(items, "item", "items").c_str(),
              std::to_string(linked).c_str());
  if (std::fflush(stdout) != 0) {
    // The store holds the new content all the same: say so where it shows.
    PrintError("the transfer into " + Printable(store) +
               " succeeded, but its summary cannot be written: " +
               std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

const CommandSpec kRunCommand = {
    "run",
    "OLD_HISTORY [STORE]",
    1,
    2,
    "run needs an OLD_HISTORY file",
    "carry OLD_HISTORY over into STORE (default history.db)",
    "Carries the old history file OLD_HISTORY over into the history store\n"
    "STORE (default: history.db in the current folder), by loading the\n"
    "transfer library and calling its vantryTransfer as a host would.\n"
    "What STORE held is replaced by the old history's folders and items.\n",
    {
        {"--allow-missing", nullptr,
         "an OLD_HISTORY that does not exist gives the store\n"
         "its default content (as a host's first start does);\n"
         "without it run refuses a missing file"},
        {"--no-backup", nullptr,
         "do not save a store that holds items as STORE.bak\n"
         "first"},
        kQuietOption,
        kProgressOption,
        {"--library", "PATH",
         "the transfer library to load (else\n"
         "$VANTRY_TRANSFER_LIBRARY, then beside the tool and\n"
         "where it was built)"},
    },
    "On success prints what the store now holds. On failure says why, and\n"
    "whether the store was left unchanged; the exit status is 1.\n",
    RunCommand,
};

}  // namespace vantry
