// The session report's C export of the Linux store library (see
// session_report.h for the layout and its versioning).
#include <cstring>

#include "platform/visibility.h"
#include "vantry_manage/session_report.h"

extern "C" VANTRY_DLL_EXPORT int32_t
vantry_manage_session_report(vantry_manage_session_info* out) {
  const vantry_manage_session_info info = vantry::TheSessionReport().Info();
  if (out == nullptr || out->size < sizeof info) return -1;
  // A caller that knows a later, longer layout gets this one's fields and
  // learns from size where they end.
  std::memcpy(out, &info, sizeof info);
  return 0;
}
