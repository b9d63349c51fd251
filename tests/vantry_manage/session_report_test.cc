#include "vantry_manage/session_report.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_file.h"

namespace vantry {
namespace {

category_info Category(uint8_t n) {
  category_info c;
  std::memset(&c, 0, sizeof c);
  c.id = n;
  c.identity[0] = n;
  return c;
}

item_info Item(uint8_t n, const category_info* ref) {
  item_info i;
  std::memset(&i, 0, sizeof i);
  i.identity[0] = n;
  if (ref != nullptr)
    std::memcpy(i.category_ref, ref->identity, sizeof i.category_ref);
  return i;
}

// Feeds the report one call the way the exported functions do.
class Feed {
 public:
  explicit Feed(SessionReport* report) : m_report(report) {}
  template <typename... Record>
  Feed& Call(vantry_manage_call call, int32_t result, const Record*... r) {
    m_report->Began(call);
    m_report->Returned(call, result, r...);
    return *this;
  }
  Feed& Throw(vantry_manage_call call) {
    m_report->Began(call);
    m_report->Threw(call);
    return *this;
  }

 private:
  SessionReport* m_report;
};

TEST(SessionReport, CountsWhatTheStoreAcceptedSinceTheLastEmptying) {
  SessionReport report;
  Feed feed(&report);
  const category_info root = Category(1), a = Category(2),
                      refused = Category(3);
  feed.Call(VANTRY_MANAGE_CALL_INIT, 0)
      .Call(VANTRY_MANAGE_CALL_GET_ROOT_INFO, 0, &root)
      .Call(VANTRY_MANAGE_CALL_DELETE_CONTENT, 0)
      .Call(VANTRY_MANAGE_CALL_ADD_CATEGORY_TO_CATEGORY, 0, &a)
      .Call(VANTRY_MANAGE_CALL_ADD_CATEGORY_TO_CATEGORY, -1, &refused);
  for (int k = 0; k < 5; ++k)
    feed.Call(VANTRY_MANAGE_CALL_ADD_ITEM_TO_CATEGORY, 0);
  feed.Call(VANTRY_MANAGE_CALL_ADD_ITEM_TO_CATEGORY, -1);
  // Linked: 1 (to a, sent twice), 2 (to the root). Not linked: 3 (a refused
  // category), 4 (no reference), 5 (its last reference names nothing), 6
  // (the store refused the update).
  const item_info updates[] = {
      Item(1, &a), Item(2, &root),   Item(3, &refused), Item(4, nullptr),
      Item(5, &a), Item(5, nullptr), Item(1, &a)};
  for (const item_info& update : updates)
    feed.Call(VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO, 0, &update);
  const item_info refused_update = Item(6, &a);
  feed.Call(VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO, -1, &refused_update);

  vantry_manage_session_info info = report.Info();
  EXPECT_EQ(info.size, 56u);
  EXPECT_EQ(info.calls, 19u);
  EXPECT_EQ(info.categories_added, 1u);
  EXPECT_EQ(info.items_added, 5u);
  EXPECT_EQ(info.items_linked, 2u);
  EXPECT_EQ(info.open, 1);
  EXPECT_EQ(info.flushed, 0);

  // Emptied again: a is gone, the root stays a category to link to.
  const item_info to_a = Item(1, &a), to_root = Item(7, &root);
  feed.Call(VANTRY_MANAGE_CALL_DELETE_CONTENT, 0)
      .Call(VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO, 0, &to_a)
      .Call(VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO, 0, &to_root)
      .Call(VANTRY_MANAGE_CALL_FLUSH_TO_DISK, 0)
      .Call(VANTRY_MANAGE_CALL_UNINIT, 0);
  info = report.Info();
  EXPECT_EQ(info.categories_added, 0u);
  EXPECT_EQ(info.items_added, 0u);
  EXPECT_EQ(info.items_linked, 1u);
  EXPECT_EQ(info.flushed, 1);
  EXPECT_EQ(info.open, 0);
}

// Identities of every form a store may give, linked and unlinked in turn:
// small numbers (the store's form) and the rest are kept apart, and the
// count follows each item's last update.
TEST(SessionReport, LinkedCountFollowsEveryFormOfIdentity) {
  const category_info root = Category(1), a = Category(2);
  const auto with_word = [](uint32_t first, size_t other_byte) {
    item_info i = Item(0, nullptr);
    std::memcpy(i.identity, &first, 4);
    if (other_byte) i.identity[other_byte] = 7;
    return i;
  };
  const item_info items[] = {
      with_word(0, 0),           // all zero
      with_word(63, 0),          // the last of a word of bits
      with_word(64, 0),          // the first of the next
      with_word(1u << 24, 0),    // a small form too large for the bits
      with_word(0xffffffff, 0),  // likewise
      with_word(64, 4),          // 64 with more bytes: another item
      with_word(64, 27),
  };
  const size_t n = sizeof items / sizeof items[0];
  SessionReport report;
  Feed feed(&report);
  feed.Call(VANTRY_MANAGE_CALL_INIT, 0)
      .Call(VANTRY_MANAGE_CALL_GET_ROOT_INFO, 0, &root)
      .Call(VANTRY_MANAGE_CALL_DELETE_CONTENT, 0)
      .Call(VANTRY_MANAGE_CALL_ADD_CATEGORY_TO_CATEGORY, 0, &a);
  // Each item linked to a, then every other one to the root (still
  // linked), then every third one to nothing.
  for (size_t round = 0; round < 3; ++round) {
    size_t expected = 0;
    for (size_t k = 0; k < n; ++k) {
      item_info update = items[k];
      const category_info* to = &a;
      if (round >= 1 && k % 2 == 0) to = &root;
      if (round == 2 && k % 3 == 0) to = nullptr;
      if (to != nullptr) {
        std::memcpy(update.category_ref, to->identity,
                    sizeof update.category_ref);
        ++expected;
      }
      feed.Call(VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO, 0, &update);
    }
    SCOPED_TRACE(round);
    // Twice over: an item linked again is still one item.
    EXPECT_EQ(report.Info().items_linked, round == 0   ? n
                                          : round == 1 ? n
                                                       : expected);
  }
  // Emptied, then one of them again.
  feed.Call(VANTRY_MANAGE_CALL_DELETE_CONTENT, 0);
  EXPECT_EQ(report.Info().items_linked, 0u);
  item_info again = items[3];
  std::memcpy(again.category_ref, root.identity, sizeof again.category_ref);
  feed.Call(VANTRY_MANAGE_CALL_UPDATE_ITEM_INFO, 0, &again);
  EXPECT_EQ(report.Info().items_linked, 1u);
}

TEST(SessionReport, KeepsTheFirstFailureOfTheSession) {
  SessionReport report;
  Feed feed(&report);
  category_info root = Category(1);
  EXPECT_EQ(report.Info().failed_call, -1);

  // The transfer's error path after an init that threw: init again, the
  // default content, uninit. One session, failed in init.
  feed.Throw(VANTRY_MANAGE_CALL_INIT)
      .Call(VANTRY_MANAGE_CALL_INIT, 0)
      .Call(VANTRY_MANAGE_CALL_CREATE_DEFAULT_CONTENT, 0)
      .Call(VANTRY_MANAGE_CALL_UNINIT, 0);
  vantry_manage_session_info info = report.Info();
  EXPECT_EQ(info.calls, 4u);
  EXPECT_EQ(info.failed_call, VANTRY_MANAGE_CALL_INIT);
  EXPECT_EQ(info.failed_threw, 1);
  EXPECT_EQ(info.default_content, 1);
  EXPECT_EQ(info.open, 0);

  // Any other init starts afresh; a refused init is the first failure even
  // when later calls fail too, and an uninit that throws still closes.
  feed.Call(VANTRY_MANAGE_CALL_INIT, -1)
      .Call(VANTRY_MANAGE_CALL_GET_ROOT_INFO, -1, &root)
      .Throw(VANTRY_MANAGE_CALL_DELETE_CONTENT);
  info = report.Info();
  EXPECT_EQ(info.calls, 3u);
  EXPECT_EQ(info.failed_call, VANTRY_MANAGE_CALL_INIT);
  EXPECT_EQ(info.failed_result, -1);
  EXPECT_EQ(info.failed_threw, 0);
  EXPECT_EQ(info.default_content, 0);

  feed.Call(VANTRY_MANAGE_CALL_INIT, 0)
      .Call(VANTRY_MANAGE_CALL_GET_ROOT_INFO, 0, &root)
      .Throw(VANTRY_MANAGE_CALL_FLUSH_TO_DISK)
      .Throw(VANTRY_MANAGE_CALL_UNINIT);
  info = report.Info();
  EXPECT_EQ(info.calls, 4u);
  EXPECT_EQ(info.failed_call, VANTRY_MANAGE_CALL_FLUSH_TO_DISK);
  EXPECT_EQ(info.failed_threw, 1);
  EXPECT_EQ(info.flushed, 0);
  EXPECT_EQ(info.open, 0);
}

// The export of the built library, as a host reaches it: the exported
// functions feed it, and the size decides what is written.
TEST(SessionReport, ExportedReportOfARealSession) {
  void* library = ::dlopen(VANTRY_MANAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto sym = [library](const char* name) {
    void* symbol = ::dlsym(library, name);
    EXPECT_NE(symbol, nullptr) << name;
    return symbol;
  };
  const auto report = reinterpret_cast<vantry_manage_session_report_fn>(
      sym("vantry_manage_session_report"));
  const auto init =
      reinterpret_cast<int32_t (*)(const char*, uint32_t)>(sym("init"));
  const auto get_root_info =
      reinterpret_cast<int32_t (*)(category_info*)>(sym("get_root_info"));
  const auto delete_content =
      reinterpret_cast<int32_t (*)(uint32_t)>(sym("delete_content"));
  const auto add_category =
      reinterpret_cast<int32_t (*)(uint32_t, category_info*)>(
          sym("add_category_to_category"));
  const auto add_item = reinterpret_cast<int32_t (*)(uint32_t, item_info*)>(
      sym("add_item_to_category"));
  const auto update_item =
      reinterpret_cast<int32_t (*)(item_info*)>(sym("update_item_info"));
  const auto flush = reinterpret_cast<int32_t (*)()>(sym("flush_to_disk"));
  const auto uninit = reinterpret_cast<int32_t (*)()>(sym("uninit"));
  ASSERT_FALSE(::testing::Test::HasFailure());

  TempDir dir;
  const std::string store = dir.Path("h.db");
  ASSERT_EQ(init(store.c_str(), static_cast<uint32_t>(store.size())), 0);
  category_info root = Category(0), folder = Category(0);
  ASSERT_EQ(get_root_info(&root), 0);
  ASSERT_EQ(delete_content(root.id), 0);
  ASSERT_EQ(add_category(root.id, &folder), 0);
  item_info item = Item(0, nullptr);
  ASSERT_EQ(add_item(folder.id, &item), 0);
  std::memcpy(item.category_ref, folder.identity, sizeof item.category_ref);
  ASSERT_EQ(update_item(&item), 0);
  ASSERT_EQ(flush(), 0);
  ASSERT_EQ(uninit(), 0);

  // Room for a later, longer layout: this one's 56 bytes, the rest as it was.
  struct {
    vantry_manage_session_info info;
    uint8_t later[16];
  } room;
  std::memset(&room, 0xab, sizeof room);
  room.info.size = sizeof room;
  ASSERT_EQ(report(&room.info), 0);
  EXPECT_EQ(room.info.size, 56u);
  EXPECT_EQ(room.info.calls, 8u);
  EXPECT_EQ(room.info.categories_added, 1u);
  EXPECT_EQ(room.info.items_added, 1u);
  EXPECT_EQ(room.info.items_linked, 1u);
  EXPECT_EQ(room.info.failed_call, -1);
  EXPECT_EQ(room.info.flushed, 1);
  EXPECT_EQ(room.info.open, 0);
  EXPECT_EQ(room.info.reserved, 0u);
  EXPECT_EQ(room.info.failed_kind, 0);
  EXPECT_EQ(room.info.reserved_52, 0u);
  for (uint8_t byte : room.later) EXPECT_EQ(byte, 0xab);

  // A store the library refuses: init's -1 is the failure on record.
  const std::string folder_path = dir.Path("folder");
  std::filesystem::create_directory(folder_path);
  init(folder_path.c_str(), static_cast<uint32_t>(folder_path.size()));
  uninit();
  vantry_manage_session_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(report(&info), 0);
  EXPECT_EQ(info.calls, 2u);
  EXPECT_EQ(info.failed_call, VANTRY_MANAGE_CALL_INIT);
  EXPECT_EQ(info.failed_result, -1);
  // Why, as a kind: a location the store's file rule refuses.
  EXPECT_EQ(info.failed_kind, static_cast<int32_t>(StoreErrorKind::kFileRule));

  // A caller of the first layout (48 bytes) gets its fields, no more.
  std::memset(&info, 0x5a, sizeof info);
  info.size = 48;
  ASSERT_EQ(report(&info), 0);
  EXPECT_EQ(info.size, 48u);
  EXPECT_EQ(info.calls, 2u);
  EXPECT_EQ(info.failed_kind, 0x5a5a5a5a);

  // Too small for the first layout, or none: refused, nothing written.
  std::memset(&info, 0x5a, sizeof info);
  info.size = 47;
  EXPECT_EQ(report(&info), -1);
  EXPECT_EQ(info.calls, 0x5a5a5a5au);
  EXPECT_EQ(report(nullptr), -1);
  ::dlclose(library);
}

}  // namespace
}  // namespace vantry
