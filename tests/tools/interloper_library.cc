// A transfer library for the tool's tests that lets another writer in: it
// calls the real vantryTransfer, then adds one more item to the store on a
// connection of its own, as another process could between the transfer's
// commit and the moment the tool prints its summary. Built with
// VANTRY_FAIL_AFTER_TRANSFER it instead returns -1 after a transfer that
// went well, as a library that fails once the store has committed. With
// VANTRY_INTERLOPER_NEW_KEY set it first puts another key of the same size
// in place of the store's key file, as another process could between the
// tool's look at the store and the call.
// Built with VANTRY_SLOW_TRANSFER it only takes its time before the real
// call, as reading a large old history does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void ReplaceKey(const char* store) {
  const std::string key = std::string(store) + ".key";
  const std::string temp = key + ".other";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  const std::string other(32, 'o');
  const bool wrote = ::write(fd, other.data(), other.size()) ==
                     static_cast<ssize_t>(other.size());
  ::close(fd);
  if (wrote) ::rename(temp.c_str(), key.c_str());
}

}  // namespace

using TransferFn = int32_t (*)(const char*, uint32_t, uint32_t, const char*);

extern "C" __attribute__((visibility("default"))) int32_t vantryTransfer(
    const char* old_file, uint32_t reserved1, uint32_t reserved2,
    const char* store) {
  if (std::getenv("VANTRY_INTERLOPER_NEW_KEY")) ReplaceKey(store);
#ifdef VANTRY_SLOW_TRANSFER
  ::usleep(1500 * 1000);
#endif
  void* real = ::dlopen(VANTRY_REAL_TRANSFER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!real) return -1;
  const auto transfer =
      reinterpret_cast<TransferFn>(::dlsym(real, "vantryTransfer"));
  const int32_t result =
      transfer ? transfer(old_file, reserved1, reserved2, store) : -1;
#if defined(VANTRY_FAIL_AFTER_TRANSFER)
  return -1;
#elif defined(VANTRY_SLOW_TRANSFER)
  return result;
#endif
  sqlite3* db = nullptr;
  if (result == 0 &&
      sqlite3_open_v2(store, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    sqlite3_exec(db,
                 "CREATE TEMP TABLE one AS SELECT * FROM items LIMIT 1;"
                 "UPDATE one SET id = id + 1000000;"
                 "INSERT INTO items SELECT * FROM one;",
                 nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return result;
}
