// One command at a time per store: run and restore hold STORE.lock from
// their first look at the store to their end, so that a second one fails at
// once, naming the holder, instead of replacing the first one's content.
#ifndef VANTRY_TOOLS_STORE_LOCK_H_
#define VANTRY_TOOLS_STORE_LOCK_H_

#include <string>

namespace vantry {

// The lock is flock(2) on the file STORE.lock, which holds the holder's
// process id for the message of the one turned away. The kernel lets go of
// the lock when its holder dies in any way, so a lock file that a killed
// run left behind is taken over: being there says nothing, being locked
// says a run is alive. The holder removes the file when it is done.
class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Takes the lock for store without waiting. Returns an empty text when
  // this process holds it, or when no file can be made beside the store
  // (a missing folder, read-only media, no permission: the store cannot be
  // written there either, and the command's own checks say why). Otherwise
  // why not: another process holds it (named by its process id when the
  // file says it), or the lock file is not a private regular file of ours.
  std::string Acquire(const std::string& store);
  // Removes the lock file and lets go; also done by the destructor.
  void Release();
  bool held() const { return m_fd >= 0; }

  static std::string LockPathFor(const std::string& store);

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_LOCK_H_
