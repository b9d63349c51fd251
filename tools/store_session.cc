#include "tools/store_session.h"

#include <dlfcn.h>

namespace vantry {
namespace {

// The store library the transfer library was linked against, loaded with
// it; null when it is not there. The reference is dropped at once: the
// transfer library keeps the store library loaded.
void* StoreSymbol(const char* name) {
  void* handle = ::dlopen("libvantry_manage.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* symbol = ::dlsym(handle, name);
  ::dlclose(handle);
  return symbol;
}

}  // namespace

std::optional<vantry_manage_session_info> ReadStoreSession() {
  const auto report = reinterpret_cast<vantry_manage_session_report_fn>(
      StoreSymbol("vantry_manage_session_report"));
  if (report == nullptr) return std::nullopt;
  vantry_manage_session_info info{};
  info.size = sizeof info;
  // A library of the first layout leaves the later fields zero.
  if (report(&info) != 0 || info.size < kSessionReportFirstSize)
    return std::nullopt;
  return info;
}

std::string StoreLastError() {
  using Fn = const char* (*)();
  const auto fn = reinterpret_cast<Fn>(StoreSymbol("vantry_manage_last_error"));
  const char* text = fn ? fn() : nullptr;
  return text ? text : "";
}

std::string MissingStoreFunction() {
  void* handle = ::dlopen("libvantry_manage.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  std::string missing;
  for (int32_t call = VANTRY_MANAGE_CALL_INIT;
       call <= VANTRY_MANAGE_CALL_UNINIT && missing.empty(); ++call) {
    if (::dlsym(handle, StoreCallName(call)) == nullptr)
      missing = StoreCallName(call);
  }
  ::dlclose(handle);
  return missing;
}

}  // namespace vantry
