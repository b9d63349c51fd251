#include "tools/store_watch.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

// This file defines the store's operations for the process, as the store
// library does; they are exported from the executable (see CMakeLists.txt).
#define VANTRY_MANAGE_BUILD
#include "store/store_api.h"

namespace vantry {
namespace {

constexpr char kStoreLibrary[] = "libvantry_manage.so";

using CategoryIdentity = std::array<uint8_t, sizeof category_info::identity>;
using ItemIdentity = std::array<uint8_t, sizeof item_info::identity>;

struct Tally {
  StoreWatch watch;
  CategoryIdentity root{};
  bool root_known = false;
  std::set<CategoryIdentity> categories;  // those the store holds now
  std::map<ItemIdentity, bool> linked;    // item -> its last reference names
                                          // one of them
};

Tally& TheTally() {
  static Tally tally;
  return tally;
}

// The store library the transfer library was linked against, already loaded
// by then; null when it is not there.
void* StoreHandle() {
  static void* handle = ::dlopen(kStoreLibrary, RTLD_NOW | RTLD_NOLOAD);
  return handle;
}

template <typename Fn>
Fn Real(const char* name) {
  void* handle = StoreHandle();
  void* symbol = handle ? ::dlsym(handle, name) : nullptr;
  if (!symbol && TheTally().watch.missing.empty())
    TheTally().watch.missing = name;
  return reinterpret_cast<Fn>(symbol);
}

void NoteFailure(const char* call) {
  if (TheTally().watch.failed_call.empty()) TheTally().watch.failed_call = call;
}

// Hands a call on to the store; notes the first one that throws or has no
// store function behind it (the transfer's catch-all sees the same throw).
template <typename Fn, typename... Args>
int32_t Forward(Fn real, const char* name, Args... args) {
  TheTally().watch.reached = true;
  if (!real) {
    NoteFailure(name);
    throw std::runtime_error(std::string("the store library has no ") + name);
  }
  try {
    return real(args...);
  } catch (...) {
    NoteFailure(name);
    throw;
  }
}

CategoryIdentity CategoryIdentityOf(const category_info& record) {
  CategoryIdentity out;
  std::memcpy(out.data(), record.identity, out.size());
  return out;
}

void RecountLink(Tally& t, const item_info& record) {
  ItemIdentity item;
  std::memcpy(item.data(), record.identity, item.size());
  CategoryIdentity ref;
  std::memcpy(ref.data(), record.category_ref, ref.size());
  const bool now = ref != CategoryIdentity{} && t.categories.count(ref) > 0;
  bool& was = t.linked[item];
  if (now != was) {
    t.watch.linked_items += now ? 1 : -1;
    was = now;
  }
}

}  // namespace

StoreWatch& TheStoreWatch() { return TheTally().watch; }

void ResetStoreWatch() { TheTally() = Tally(); }

std::string StoreLastError() {
  void* handle = StoreHandle();
  if (!handle) handle = ::dlopen(kStoreLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return {};
  using Fn = const char* (*)();
  const auto fn =
      reinterpret_cast<Fn>(::dlsym(handle, "vantry_manage_last_error"));
  const char* text = fn ? fn() : nullptr;
  return text ? text : "";
}

}  // namespace vantry

// Each operation finds the store's function of the same name once.
#define VANTRY_FORWARD(name, ...)                                  \
  [&] {                                                            \
    static const auto real = vantry::Real<decltype(&name)>(#name); \
    return vantry::Forward(real, #name, ##__VA_ARGS__);            \
  }()

using vantry::category_info;
using vantry::item_info;
using vantry::TheTally;

extern "C" {

int32_t init(const char* location, uint32_t length) {
  const int32_t r = VANTRY_FORWARD(init, location, length);
  TheTally().watch.init_ok = r == 0;
  TheTally().watch.open = r == 0;
  if (r != 0) vantry::NoteFailure("init");
  return r;
}

int32_t get_root_info(category_info* root) {
  const int32_t r = VANTRY_FORWARD(get_root_info, root);
  auto& t = TheTally();
  t.watch.root_ok = r == 0;
  if (r != 0) {
    vantry::NoteFailure("get_root_info");
    return r;
  }
  t.root = vantry::CategoryIdentityOf(*root);
  t.root_known = true;
  return r;
}

int32_t delete_content(uint32_t category_id) {
  const int32_t r = VANTRY_FORWARD(delete_content, category_id);
  // The transfer empties only the root: what stays is the root alone.
  auto& t = TheTally();
  t.categories.clear();
  if (t.root_known) t.categories.insert(t.root);
  t.linked.clear();
  t.watch.categories_added = t.watch.items_added = t.watch.linked_items = 0;
  return r;
}

int32_t add_category_to_category(uint32_t parent_id, category_info* fresh) {
  const int32_t r = VANTRY_FORWARD(add_category_to_category, parent_id, fresh);
  if (r == 0) {
    TheTally().categories.insert(vantry::CategoryIdentityOf(*fresh));
    ++TheTally().watch.categories_added;
  }
  return r;
}

int32_t update_category_info(category_info* record) {
  return VANTRY_FORWARD(update_category_info, record);
}

int32_t add_item_to_category(uint32_t category_id, item_info* fresh) {
  const int32_t r = VANTRY_FORWARD(add_item_to_category, category_id, fresh);
  if (r == 0) ++TheTally().watch.items_added;
  return r;
}

int32_t update_item_info(item_info* record) {
  const int32_t r = VANTRY_FORWARD(update_item_info, record);
  if (r == 0) vantry::RecountLink(TheTally(), *record);
  return r;
}

int32_t create_default_content(void) {
  TheTally().watch.default_content = true;
  return VANTRY_FORWARD(create_default_content);
}

int32_t flush_to_disk(void) {
  const int32_t r = VANTRY_FORWARD(flush_to_disk);
  if (r == 0) TheTally().watch.flushed = true;
  return r;
}

int32_t uninit(void) {
  TheTally().watch.open = false;
  return VANTRY_FORWARD(uninit);
}

}  // extern "C"
