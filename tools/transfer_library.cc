#include "tools/transfer_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vantry {
namespace {

constexpr char kLibraryName[] = "libvantry_transfer.so";

// The folder of the running executable, with its trailing '/'; empty when
// the system does not say.
std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::vector<std::string> TransferLibraryCandidates(
    const std::string& explicit_path) {
  if (!explicit_path.empty()) return {explicit_path};
  std::vector<std::string> out;
  const char* setting = std::getenv("VANTRY_TRANSFER_LIBRARY");
  if (setting && *setting) return {setting};
  const std::string here = ExecutableFolder();
  if (!here.empty()) {
    out.push_back(here + kLibraryName);
    out.push_back(here + "../src/" + kLibraryName);
    out.push_back(here + "../lib/" + kLibraryName);
  }
#ifdef VANTRY_TRANSFER_LIBRARY_PATH
  out.push_back(VANTRY_TRANSFER_LIBRARY_PATH);
#endif
  out.push_back(kLibraryName);
  return out;
}

TransferLibrary::TransferLibrary(const std::string& explicit_path) {
  for (const std::string& candidate :
       TransferLibraryCandidates(explicit_path)) {
    // A bare name goes to the loader's search; a path is taken as it is.
    if (candidate.find('/') != std::string::npos &&
        ::access(candidate.c_str(), F_OK) != 0) {
      m_error += "\n  " + candidate + ": not found";
      continue;
    }
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      m_error += "\n  " + candidate + ": " + ::dlerror();
      continue;
    }
    void* symbol = ::dlsym(handle, "vantryTransfer");
    if (!symbol) {
      m_error += "\n  " + candidate + ": no vantryTransfer";
      ::dlclose(handle);
      continue;
    }
    m_handle = handle;
    m_entry = reinterpret_cast<vantryTransferFn>(symbol);
    m_path = candidate;
    m_error.clear();
    return;
  }
  m_error = "cannot load the transfer library; tried:" + m_error;
}

TransferLibrary::~TransferLibrary() {
  if (m_handle) ::dlclose(m_handle);
}

}  // namespace vantry
