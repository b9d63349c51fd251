// Loads the built transfer library the way a host does (dlopen, then dlsym
// of its one export) and finds it without help in the usual places.
#ifndef VANTRY_TOOLS_TRANSFER_LIBRARY_H_
#define VANTRY_TOOLS_TRANSFER_LIBRARY_H_

#include <string>
#include <vector>

#include "export/vantry_transfer.h"

namespace vantry {

// Where to look, in order: the explicit path (from --library) when given,
// else $VANTRY_TRANSFER_LIBRARY, then beside the executable, then the
// build tree's src/ next to the executable's folder, then the path the
// tool was built with, then the loader's own search.
std::vector<std::string> TransferLibraryCandidates(
    const std::string& explicit_path);

class TransferLibrary {
 public:
  // Loads the first candidate that opens and exports vantryTransfer. On
  // failure ok() is false and error() tells what was tried.
  explicit TransferLibrary(const std::string& explicit_path);
  ~TransferLibrary();
  TransferLibrary(const TransferLibrary&) = delete;
  TransferLibrary& operator=(const TransferLibrary&) = delete;

  bool ok() const { return m_entry != nullptr; }
  const std::string& error() const { return m_error; }
  const std::string& path() const { return m_path; }
  // Valid while this object lives; null unless ok().
  vantryTransferFn entry() const { return m_entry; }

 private:
  void* m_handle = nullptr;
  vantryTransferFn m_entry = nullptr;
  std::string m_path;
  std::string m_error;
};

}  // namespace vantry

#endif  // VANTRY_TOOLS_TRANSFER_LIBRARY_H_
