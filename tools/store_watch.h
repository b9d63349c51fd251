// What run learns from the store calls of the transfer on their way to the
// store library: the executable exports the store's ten operations, so the
// loaded transfer library binds to them, and each hands its call on
// unchanged to vantry_manage. The counts are the transfer's own (no other
// process's rows), and a failure can be pinned to the call that failed.
#ifndef VANTRY_TOOLS_STORE_WATCH_H_
#define VANTRY_TOOLS_STORE_WATCH_H_

#include <cstdint>
#include <string>

namespace vantry {

struct StoreWatch {
  bool reached = false;  // the transfer's calls came through here
  bool init_ok = false;
  bool root_ok = false;
  bool default_content = false;  // create_default_content was called
  bool flushed = false;          // a flush_to_disk returned 0 (committed)
  bool open = false;             // init returned 0 and no uninit followed
  uint64_t categories_added = 0;
  uint64_t items_added = 0;
  uint64_t linked_items = 0;  // by the references last sent, see .cc
  // The first call that threw or returned what the store calls a failure.
  std::string failed_call;
  std::string missing;  // a store function that could not be found
};

// The watch of this process's (single) transfer; Reset before the call.
StoreWatch& TheStoreWatch();
void ResetStoreWatch();

// The store library's own text for its last failure, through its optional
// export vantry_manage_last_error; empty when it gives none.
std::string StoreLastError();

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_WATCH_H_
