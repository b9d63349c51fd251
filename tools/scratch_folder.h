// check's scratch folder: a private folder the command makes for its
// scratch store, checked to stay the one it made, so that no other user can
// put a store of their own in its place and turn check's proof false.
#ifndef VANTRY_TOOLS_SCRATCH_FOLDER_H_
#define VANTRY_TOOLS_SCRATCH_FOLDER_H_

#include <sys/types.h>

#include <string>

namespace vantry {

// The files a scratch store named kScratchStoreName makes in the folder.
constexpr char kScratchStoreName[] = "expected.db";

// Made in $TMPDIR (else /tmp) as vantry-check-XXXXXX, mode 0700, held open
// for as long as the object lives and guarded by the interrupt hooks of
// leftover_files.h; removed with the scratch store's files by the
// destructor. A folder to make it in that others may change (writable by
// group or others without the sticky bit, or another user's) is refused:
// they could rename the scratch folder and put one of their own there.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empty when no folder could be made; error() then says where and why.
  const std::string& path() const { return m_path; }
  const std::string& error() const { return m_error; }
  // Empty while path() is still the folder made here: a folder, ours, mode
  // 0700, the same one. Otherwise why not, naming it.
  std::string Check() const;

 private:
  std::string m_path, m_error;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
};

}  // namespace vantry

#endif  // VANTRY_TOOLS_SCRATCH_FOLDER_H_
