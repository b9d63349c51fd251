// The store library's exported functions. Store errors leave as C++
// exceptions, which the transfer's entry point catches. Each call is also
// told to the session report, unchanged.
#include "store/store_api.h"
#include "vantry_manage/exported_store.h"
#include "vantry_manage/session_report.h"

namespace vantry {
namespace {

// Each exported function wraps its store call in a lambda and hands it to Reported, which
// announces the call to the session report, runs the lambda, then records either its result or its
// exception. Some also pass their record pointer, which the report receives only after the store
// has worked on it. The extra steps of init and uninit run inside the lambda, so an exception from
// them counts as that call's.
template <typename Work, typename... Record>
int32_t Reported(vantry_manage_call call, Work work, const Record*... record) {
  SessionReport& report = TheSessionReport();
  report.Began(call);
  int32_t result;
  try {
    result = work();
  } catch (...) {
    report.Threw(call);
    // A bare throw passes on the same exception object, so a StoreError keeps its kind.
    throw;
  }
  // A result of -1 also arrives here: only exceptions count as thrown.
  report.Returned(call, result, record...);
  return result;
}

}  // namespace
}  // namespace vantry

using vantry::ExportedStore;
using vantry::Reported;

extern "C" {
int32_t init(const char* location, uint32_t length) {
  return Reported(VANTRY_MANAGE_CALL_INIT, [&] {
    // If this throws, the store's init is not reached.
    vantry::BeforeExportedInit(location, length);
    return ExportedStore().init(location, length);
  });
}
int32_t get_root_info(vantry::category_info* root) {
  return Reported(
      VANTRY_MANAGE_CALL_GET_ROOT_INFO,
      [&] { return ExportedStore().get_root_info(root); }, root);
}
int32_t delete_content(uint32_t id) {
  return Reported(VANTRY_MANAGE_CALL_DELETE_CONTENT,
                  [&] { return ExportedStore().delete_content(id); });
}
int32_t add_category_to_category(uint32_t parent,
                                 vantry::category_info* fresh) {
  // On success the report sees fresh with its new identity.
  return Reported(
      VANTRY_MANAGE_CALL_ADD_CATEGORY_TO_CATEGORY,
      [&] { return ExportedStore().add_category_to_category(parent, fresh); },
      fresh);
}
int32_t update_category_info(vantry::category_info* record) {
  return Reported(VANTRY_MANAGE_CALL_UPDATE_CATEGORY_INFO,
                  [&] { return ExportedStore().update_category_info(record); });
}
int32_t add_item_to_category(uint32_t category, vantry::item_info* fresh) {
  return Reported(VANTRY_MANAGE_CALL_ADD_ITEM_TO_CATEGORY, [&] {
    return ExportedStore().add_item_to_category(category, fresh);
  });
}
int32_t update_item_info(vantry::item_info* record) {
  return Reported(
      VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO,
      [&] { return ExportedStore().update_item_info(record); }, record);
}
int32_t create_default_content(void) {
  return Reported(VANTRY_MANAGE_CALL_CREATE_DEFAULT_CONTENT,
                  [] { return ExportedStore().create_default_content(); });
}
int32_t flush_to_disk(void) {
  return Reported(VANTRY_MANAGE_CALL_FLUSH_TO_DISK,
                  [] { return ExportedStore().flush_to_disk(); });
}
int32_t uninit(void) {
  return Reported(VANTRY_MANAGE_CALL_UNINIT, [] {
    // The result is held so that the next step runs after the store has closed.
    const int32_t result = ExportedStore().uninit();
    vantry::AfterExportedUninit();
    return result;
  });
}
}
