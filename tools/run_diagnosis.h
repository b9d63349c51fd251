// Why a transfer that run called failed, and what the user may rely on
// afterwards: the library says only -1, so the cause comes from the kind of
// the store's failure in its session report, the store's own text, and the
// tool's looks at the files where no kind tells.
#ifndef VANTRY_TOOLS_RUN_DIAGNOSIS_H_
#define VANTRY_TOOLS_RUN_DIAGNOSIS_H_

#include <optional>
#include <string>

#include "tools/store_check.h"
#include "vantry_manage/session_report.h"

namespace vantry {

class StoreSnapshot;

// The cause, said once: where the store's text names it, that text is the
// cause, with what the tool adds to it.
struct FailureCause {
  std::string text;
  bool has_store_text = false;  // text holds the store's own words
  bool disk_full = false;       // a full disk is the cause
};

// before: the look at the store before the call; session: the store's
// report, where it gives one; store_text: its text for the last failure;
// seconds: how long the call took.
FailureCause DiagnoseFailure(
    const std::string& old_history, const std::string& store,
    const StoreLook& before,
    const std::optional<vantry_manage_session_info>& session,
    const std::string& store_text, double seconds);

// The state of the store after a failed call, as far as it was checked
// against snapshot (taken before the call): "STORE was left unchanged",
// "... changed during the run", "whether ... could not be checked", or that
// it holds the new content when the store had committed.
std::string StateAfterFailure(
    const std::string& store, const StoreSnapshot& snapshot,
    const std::optional<vantry_manage_session_info>& session);

}  // namespace vantry

#endif  // VANTRY_TOOLS_RUN_DIAGNOSIS_H_
