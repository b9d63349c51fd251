// The store library that the transfer library loaded with it, as run reads
// it after the call: the report of the session the transfer held (its own
// counts, the first call that failed and the kind of its cause) and the
// text of the store's last failure, each through an optional export of the
// already loaded vantry_manage. A store library without them gives neither.
#ifndef VANTRY_TOOLS_STORE_LIBRARY_H_
#define VANTRY_TOOLS_STORE_LIBRARY_H_

#include <optional>
#include <string>

#include "vantry_manage/session_report.h"

namespace vantry {

// The store's report of its most recent session; nothing when the store
// library is not loaded or has no such export.
std::optional<vantry_manage_session_info> ReadStoreSession();

// The store library's own text for its last failure, through its export
// vantry_manage_last_error; empty when it gives none.
std::string StoreLastError();

// The first of the ten store operations the loaded store library does not
// define (the transfer library then makes no call); empty when all are
// there or no store library is loaded.
std::string MissingStoreFunction();

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_LIBRARY_H_
