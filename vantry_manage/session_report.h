// What the store library's exported functions saw of the most recent
// session, for a host that wants the transfer's own counts rather than
// whatever the store holds once the call is over (another process may have
// written in between). The ten exported functions feed it; the SQLite build
// hands it out through one optional C export.
#ifndef VANTRY_MANAGE_SESSION_REPORT_H_
#define VANTRY_MANAGE_SESSION_REPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "store/records.h"
#include "vantry_manage/store_error.h"

// The ten operations, numbered as the report names them.
enum vantry_manage_call {
  VANTRY_MANAGE_CALL_INIT = 0,
  VANTRY_MANAGE_CALL_GET_ROOT_INFO = 1,
  VANTRY_MANAGE_CALL_DELETE_CONTENT = 2,
  VANTRY_MANAGE_CALL_ADD_CATEGORY_TO_CATEGORY = 3,
  VANTRY_MANAGE_CALL_UPDATE_CATEGORY_INFO = 4,
  VANTRY_MANAGE_CALL_ADD_ITEM_TO_CATEGORY = 5,
  VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO = 6,
  VANTRY_MANAGE_CALL_CREATE_DEFAULT_CONTENT = 7,
  VANTRY_MANAGE_CALL_FLUSH_TO_DISK = 8,
  VANTRY_MANAGE_CALL_UNINIT = 9,
};

// The C layout of the report; fields are only ever added at the end, so
// `size` tells a caller which ones it got. A session runs from an init to
// the next init, except that an init right after an init that threw (the
// transfer's error path opens the store again) continues the session, so
// its first failure stays on record.
//
// The counts are of calls the store accepted (returned 0) since the
// session's last accepted delete_content (the transfer empties the root
// before it adds anything).
struct vantry_manage_session_info {
  // In: the bytes the caller made room for (at least 48, the first
  // layout's). Out: the bytes the library filled, never more than the
  // caller's.
  uint32_t size;
  uint32_t calls;  // store calls in the session, init included
  uint64_t categories_added;
  uint64_t items_added;
  // Items whose last accepted update_item_info named, in category_ref, a
  // category added in the session or the root.
  uint64_t items_linked;
  // The first call that threw or returned non-zero, as a vantry_manage_call;
  // -1 when none did.
  int32_t failed_call;
  int32_t failed_result;    // what it returned; 0 when it threw
  uint8_t failed_threw;     // 1 when it threw
  uint8_t default_content;  // create_default_content returned 0
  uint8_t flushed;          // a flush_to_disk returned 0 (committed)
  uint8_t open;             // init returned 0 and no uninit followed
  uint32_t reserved;        // 0
  // Added after the first layout (48 bytes).
  // Why the session failed, as a vantry::StoreErrorKind: the kind of the
  // cause vantry_manage_last_error words; 0 when none is known.
  int32_t failed_kind;
  uint32_t reserved_52;  // 0
};

// The smallest room a caller may offer: the first layout's.
constexpr uint32_t kSessionReportFirstSize = 48;

static_assert(sizeof(vantry_manage_session_info) == 56, "report layout");
static_assert(offsetof(vantry_manage_session_info, categories_added) == 8,
              "report layout");
static_assert(offsetof(vantry_manage_session_info, failed_call) == 32,
              "report layout");
static_assert(offsetof(vantry_manage_session_info, failed_threw) == 40,
              "report layout");
static_assert(offsetof(vantry_manage_session_info, failed_kind) == 48,
              "report layout");

// The export, found with dlsym as "vantry_manage_session_report": fills
// *out with the report of the most recent session (all zero, failed_call
// -1, before the first init), as far as out->size makes room. Returns 0,
// or -1 and writes nothing when out is null or out->size is below 48.
using vantry_manage_session_report_fn =
    int32_t (*)(vantry_manage_session_info* out);
// The export "vantry_manage_session_items": SessionItemsSoFar below, safe
// to call from another thread during the transfer.
using vantry_manage_session_items_fn = uint64_t (*)();

namespace vantry {

// The function name of a vantry_manage_call; "?" for another number.
inline const char* StoreCallName(int32_t call) {
  constexpr const char* kNames[] = {
      "init",
      "get_root_info",
      "delete_content",
      "add_category_to_category",
      "update_category_info",
      "add_item_to_category",
      "update_item_info",
      "create_default_content",
      "flush_to_disk",
      "uninit",
  };
  return call >= 0 && call < 10 ? kNames[call] : "?";
}

// The process's one report; the exported functions call Began before they
// reach the store, then Returned (with the record they passed, where it
// matters) or Threw.
class SessionReport {
 public:
  void Began(vantry_manage_call call);
  void Returned(vantry_manage_call call, int32_t result);
  // get_root_info, add_category_to_category: the category it filled.
  void Returned(vantry_manage_call call, int32_t result,
                const category_info* record);
  // update_item_info: the record it stored.
  void Returned(vantry_manage_call call, int32_t result,
                const item_info* record);
  void Threw(vantry_manage_call call);

  // The C form of the report, filled whole.
  vantry_manage_session_info Info() const;

 private:
  using CategoryIdentity = std::array<uint8_t, sizeof category_info::identity>;
  using ItemIdentity = std::array<uint8_t, sizeof item_info::identity>;
  // Mixes the identity eight bytes at a time: it runs on every update.
  struct BytesHash {
    template <size_t N>
    size_t operator()(const std::array<uint8_t, N>& bytes) const {
      uint64_t hash = 0x9e3779b97f4a7c15ull;
      for (size_t at = 0; at < N; at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, N - at < 8 ? N - at : 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
      }
      return static_cast<size_t>(hash);
    }
  };

  // The linked items, one bit each for identities that are a small number
  // followed by zeros (as stores give them), in a set for any other.
  class ItemSet {
   public:
    // Whether the item was not there before / was there.
    bool Insert(const ItemIdentity& item);
    bool Erase(const ItemIdentity& item);
    void Clear();

   private:
    // The number a small identity stands for; false for any other.
    static bool Small(const ItemIdentity& item, uint32_t* number);

    std::vector<uint64_t> m_bits;
    std::unordered_set<ItemIdentity, BytesHash> m_others;
  };

  void NoteFailure(vantry_manage_call call, int32_t result, bool threw);
  void ForgetContent();

  vantry_manage_session_info m_info = Fresh();
  bool m_initThrew = false;  // the last call was an init that threw
  CategoryIdentity m_root{};
  bool m_rootKnown = false;
  // The categories a reference may name: the root and those added since
  // the last emptying; and the items whose last reference names one.
  std::unordered_set<CategoryIdentity, BytesHash> m_categories;
  ItemSet m_linked;

  static vantry_manage_session_info Fresh();
};

SessionReport& TheSessionReport();

// The items the store accepted so far in the running session (items_added
// as it is now): the one part of the report that another thread may read
// while the session runs, for a host that shows a long transfer's progress.
uint64_t SessionItemsSoFar();

// The kind of the exported store's failure in its session; defined by the
// build that exports the report.
StoreErrorKind ExportedStoreErrorKind();

}  // namespace vantry

#endif  // VANTRY_MANAGE_SESSION_REPORT_H_
