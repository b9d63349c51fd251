/*
 * Turns a failed transfer into the two parts of the message that run prints: why it failed and
 * what became of the store. DiagnoseFailure tries causes in a fixed order and returns the first
 * that fits, mixing the session's report with fresh looks at the files, so the order of its tests
 * decides the answer. StateAfterFailure puts the session's word on a commit before the snapshot's
 * comparison.
 */
#include "tools/run_diagnosis.h"

#include <algorithm>
#include <cmath>

#include "tools/cli.h"
#include "tools/old_history_check.h"
#include "tools/store_library.h"
#include "tools/store_snapshot.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_error.h"
#include "vantry_manage/store_files.h"

namespace vantry {

FailureCause DiagnoseFailure(
    const std::string& old_history, const std::string& store,
    const StoreLook& before,
    const std::optional<vantry_manage_session_info>& session,
    const std::string& store_text, double seconds) {
  // Without a session the kind is kNone, so the busy and disk-full branches below that rest on the
  // store's report are passed over.
  const StoreErrorKind kind =
      session ? static_cast<StoreErrorKind>(session->failed_kind)
              : StoreErrorKind::kNone;
  const std::string p = Printable(store);
  const std::string told = Printable(store_text);
  // The wait for the lock, not the whole call's time (reading and
  // carrying a long history come before it): at most the store's wait.
  const std::string waited = " (waited " +
                             std::to_string(std::lround(std::min(
                                 seconds, kStoreBusyTimeoutMs / 1000.0))) +
                             " s)";
  if (!session || session->calls == 0) {
    const std::string missing = MissingStoreFunction();
    if (!missing.empty())
      return {"the store library has no function " + missing};
  }
  const OldFileLook old_now = LookAtOldFile(old_history);
  // A missing old file is no cause here: run goes on without one under --allow-missing.
  if (old_now.state != OldFileState::kFine &&
      old_now.state != OldFileState::kMissing)
    return {OldFileMessage(old_history, old_now)};
  // Tested before StoreIsBusy, since the other process may have let go of the lock by now.
  if (kind == StoreErrorKind::kBusy) return {told + waited, true};
  if (StoreIsBusy(store))
    return {p + " is busy: another process is writing to it" + waited};
  const StoreLook now = LookAtStore(store);
  std::string message = StoreMessage(store, now);
  if (message.empty()) message = now.refusal;
  if (message.empty())
    message = KeyProblem(store, before.has_passwords || now.has_passwords);
  if (message.empty()) message = WriteProblem(store);
  // Marked as the store's own text only when the words are equal; otherwise RunCommand appends
  // that text in brackets.
  if (!message.empty()) return {message, message == told};
  const int64_t free_bytes = FreeBytesIn(FolderOf(store));
  const std::string free_text =
      std::to_string(free_bytes < 0 ? 0 : free_bytes / 1024) + " KB free";
  if (kind == StoreErrorKind::kDiskFull)
    return {told + " (" + free_text + ")", true, true};
  // At least 1 MiB, or the old file's size if larger: with 3 MiB free, a 5 MiB history counts as a
  // full disk and a 200 KB one does not. A negative free_bytes is never judged full.
  const uint64_t room = std::max<uint64_t>(1 << 20, FileSize(old_history));
  if (free_bytes >= 0 && static_cast<uint64_t>(free_bytes) < room)
    return {"the disk of " + FolderName(FolderOf(store)) + " is full (" +
                free_text + ")",
            false, true};
  if (!told.empty()) return {told, true};
  if (session && session->failed_call >= 0)
    return {std::string("the store failed in ") +
            StoreCallName(session->failed_call)};
  return {"the library gives no reason"};
}

std::string StateAfterFailure(
    const std::string& store, const StoreSnapshot& snapshot,
    const std::optional<vantry_manage_session_info>& session) {
  const std::string p = Printable(store);
  if (session && session->flushed)
    return p +
           " holds the new content: the store had committed it before "
           "the failure";
  std::string state;
  switch (snapshot.Compare()) {
    case StoreSnapshot::Change::kUnchanged:
      state =
          PathExists(store) ? p + " was left unchanged" : "no store was made";
      break;
    case StoreSnapshot::Change::kChanged:
      // A store that existed before and is gone now also lands in the second wording.
      state = !snapshot.existed() && PathExists(store)
                  ? p + " was made and is still there"
                  : p + " changed during the run";
      break;
    case StoreSnapshot::Change::kUnknown:
      state = "whether " + p + " changed could not be checked";
      break;
  }
  // A store left open would finish its session only when the process ends.
  if (session && session->open)
    state += " (the transfer left the store open: no uninit)";
  return state;
}

}  // namespace vantry
