// Preloaded into vantry-transfer by the tests of interrupts and of the
// store's lock: the process stops itself (SIGSTOP) at its first fsync or
// fdatasync, which in run is the backup's and in check the scratch store's,
// so a test can signal it at that moment every time instead of by chance.
#include <dlfcn.h>
#include <signal.h>

namespace {

using SyncFn = int (*)(int);

void PauseOnce() {
  static bool paused = false;
  if (paused) return;
  paused = true;
  ::raise(SIGSTOP);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  static const auto real =
      reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, "fsync"));
  PauseOnce();
  return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  static const auto real =
      reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, "fdatasync"));
  PauseOnce();
  return real(fd);
}
