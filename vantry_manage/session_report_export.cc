// The session report's C export of the Linux store library (see
// session_report.h for the layout and its versioning).
#include <cstring>

#include "platform/visibility.h"
#include "vantry_manage/session_report.h"

extern "C" VANTRY_DLL_EXPORT int32_t
vantry_manage_session_report(vantry_manage_session_info* out) {
  vantry_manage_session_info info = vantry::TheSessionReport().Info();
  if (out == nullptr || out->size < kSessionReportFirstSize) return -1;
  info.failed_kind = static_cast<int32_t>(vantry::ExportedStoreErrorKind());
  // A caller that knows an earlier layout gets its fields; one that knows a
  // later, longer layout gets this one's, and learns from size where they
  // end.
  const uint32_t size = out->size < sizeof info ? out->size : sizeof info;
  info.size = size;
  std::memcpy(out, &info, size);
  return 0;
}

extern "C" VANTRY_DLL_EXPORT uint64_t vantry_manage_session_items() {
  return vantry::SessionItemsSoFar();
}
