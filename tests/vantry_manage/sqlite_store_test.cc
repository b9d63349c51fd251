// The SQLite store's effects, what survives a reopen, what an unflushed
// session leaves, and locations that are not a store.
#include "vantry_manage/sqlite_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_store.h"
#include "support/temp_file.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_reader.h"

namespace vantry {
namespace {

// Drives SqliteStore the way a transfer does, then opens the file again through ReadStore and
// compares what it finds with the caller's own records. A test opens the store, adds a zeroed
// record so that the store gives it an identity, fills and updates it, flushes, and closes. Read
// gathers categories and items into a Snapshot, and ExpectSameBytes compares whole structs, so a
// single changed byte in a field counts. Flushing is what makes work last, so several tests differ
// only in what happens before or after it. The last tests cover refused locations and transfers
// that fail midway.
struct Snapshot {
  struct Category {
    uint32_t parent;
    category_info record;
  };
  struct Item {
    uint32_t category, linked;
    // Held by pointer because the record carries kilobytes of inline text buffers. Copying a
    // Snapshot shares the records instead of duplicating them.
    std::shared_ptr<item_info> record;
  };
  std::map<uint32_t, Category> categories;
  std::map<uint32_t, Item> items;  // by the first identity word
};

Snapshot Read(const std::string& path) {
  Snapshot s;
  StoreVisitor v;
  v.category = [&](uint32_t parent, const category_info& r) {
    // Assigned by key, so two rows with the same id would collapse into one entry. The size checks
    // in the tests would then come up short.
    s.categories[r.id] = {parent, r};
  };
  v.item = [&](uint32_t category, uint32_t linked, const item_info& r) {
    uint32_t id;
    std::memcpy(&id, r.identity, 4);
    s.items[id] = {category, linked, std::make_shared<item_info>(r)};
  };
  // Passwords are unsealed here so that the record handed back can match the caller's plain one
  // byte for byte. The callbacks write to the local snapshot by reference, so they are valid only
  // during this call.
  ReadStore(path, v, Passwords::kUnseal);
  return s;
}

category_info NewCategory() {
  category_info c;
  // Clears the padding between fields too. ExpectSameBytes looks at the whole struct, and stray
  // padding would show up as a difference no field explains.
  std::memset(&c, 0, sizeof c);
  return c;
}

std::unique_ptr<item_info> NewItem() {
  auto item = std::make_unique<item_info>();
  std::memset(item.get(), 0, sizeof *item);
  return item;
}

std::string Text(char c, size_t n) { return std::string(n, c); }

// Every field set, texts at their longest, values SQLite likes to bend.
void FillItem(item_info* r, int seed) {
  CopyCountedText(&r->url_length, r->url, Text('u', 1023));
  CopyCountedText(&r->referrer_length, r->referrer, "http://ref/\xC7\xE0");
  CopyCountedText(&r->comment_length, r->comment, Text('c', 8191));
  // The seed reaches three fields: this one, completed_bytes and the password. With seed 2 they
  // are -9, 0xFFFFFFFFFFFFFFFD and a password ending in "-2". All else is equal for every seed, so
  // these three tell which update was kept.
  r->thread_count = -7 - seed;
  r->start_time = 39714.40275462963;
  // SQLite turns a bound NaN into NULL, so the store needs its own way to carry one. NaN is also
  // unequal to itself, which is why the tests compare bytes and not values.
  r->finish_time = std::numeric_limits<double>::quiet_NaN();
  // Compares equal to 0.0, so a lost sign bit would only be seen in the bytes.
  r->start_time_copy = -0.0;
  CopyCountedText(&r->directory_length, r->directory, "D:\\\xD2\xF4\xC0\xD6\\");
  CopyCountedText(&r->user_file_name_length, r->user_file_name, "mine.zip");
  CopyCountedText(&r->file_name_length, r->file_name, Text('f', 255));
  r->has_received_data = 1;
  r->elapsed_days = 1.0 / 86400;
  r->task_state = 11;
  r->reserved_11896 = 0;
  // Above the largest signed 64-bit value, while SQLite integers are signed. The value must
  // survive the trip through a negative number; file_size below sits exactly one past that limit.
  r->completed_bytes = 0xFFFFFFFFFFFFFFFFull - seed;
  r->file_size = 0x8000000000000000ull;
  r->startup_mode = 1;
  r->state_marker = 9999;
  r->reserved_11936 = 1;
  CopyCountedText(&r->user_name_length, r->user_name, "bob");
  CopyCountedText(&r->password_length, r->password,
                  "pa55-\xC7\xE0-" + std::to_string(seed));
  r->needs_login = 1;
  r->content_id_length = 20;
  // Gives 255 down to 236, all with the high bit set, so treating the bytes as signed or as text
  // would damage them.
  for (int i = 0; i < 20; ++i) r->content_id[i] = static_cast<uint8_t>(255 - i);
}

// Walks byte by byte instead of using memcmp so that a failure can name the offset, which leads to
// the field. The assertion leaves only this function; the calling test goes on.
void ExpectSameBytes(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(x[i], y[i]) << "first difference at offset " << i;
}

class SqliteStoreTest : public ::testing::Test {
 protected:
  // Also used to reopen the same path later in a test. It reloads root each time, since the tests
  // pass root.id as the parent of what they add.
  void Open() {
    ASSERT_EQ(store.init(path.c_str(), static_cast<uint32_t>(path.size())), 0)
        << store.last_error();
    ASSERT_EQ(store.get_root_info(&root), 0);
  }

  // The order of these members matters: path is built from dir, and destruction runs in reverse,
  // so the store goes before the directory it works in.
  TempDir dir;
  std::string path = dir.Path("history.db");
  SqliteStore store;
  category_info root = NewCategory();
};

TEST_F(SqliteStoreTest, NewStoreRootAndIdentities) {
  Open();
  EXPECT_EQ(root.id, 1u);
  EXPECT_EQ(root.display_name_length, 0u);
  category_info a = NewCategory(), b = NewCategory();
  EXPECT_EQ(store.add_category_to_category(root.id, &a), 0);
  // Needs the id that the add before it wrote into a. Adding is what assigns identities, so a
  // parent must be added before its children.
  EXPECT_EQ(store.add_category_to_category(a.id, &b), 0);
  EXPECT_NE(a.id, 0u);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(std::memcmp(a.identity, b.identity, 24), 0);
  auto i1 = NewItem(), i2 = NewItem();
  EXPECT_EQ(store.add_item_to_category(b.id, i1.get()), 0);
  EXPECT_EQ(store.add_item_to_category(b.id, i2.get()), 0);
  EXPECT_NE(std::memcmp(i1->identity, i2->identity, 28), 0);
  // A parent that is not there gives no identity.
  category_info orphan = NewCategory();
  auto stray = NewItem();
  // The failed add must leave the caller's record as it was, which the check for id 0 below
  // confirms. The snapshot sizes further down show that no row was made either.
  EXPECT_EQ(store.add_category_to_category(999, &orphan), -1);
  EXPECT_EQ(store.add_item_to_category(999, stray.get()), -1);
  EXPECT_EQ(orphan.id, 0u);
  store.flush_to_disk();
  store.uninit();

  const Snapshot s = Read(path);
  // The root, a and b; the refused orphan is not among them.
  ASSERT_EQ(s.categories.size(), 3u);
  EXPECT_EQ(s.categories.at(a.id).parent, 1u);
  EXPECT_EQ(s.categories.at(b.id).parent, a.id);
  ASSERT_EQ(s.items.size(), 2u);  // made, never updated: still there
  EXPECT_EQ(s.items.begin()->second.category, b.id);

  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SqliteStoreTest, RecordsReadBackExactlyAndUpdatesReplace) {
  Open();
  category_info cat = NewCategory();
  store.add_category_to_category(root.id, &cat);
  CopyCountedText(&cat.display_name_length, cat.display_name, Text('d', 255));
  CopyCountedText(&cat.path_length, cat.path, Text('p', 1031));
  CopyCountedText(&cat.internal_name_length, cat.internal_name, "download");
  cat.system_flag = 1;
  EXPECT_EQ(store.update_category_info(&cat), 0);

  auto item = NewItem();
  store.add_item_to_category(cat.id, item.get());
  FillItem(item.get(), 1);
  EXPECT_EQ(store.update_item_info(item.get()), 0);
  // FillItem touches neither identity nor category_ref. That lets the same record be filled again
  // after it was added, and it is why the reference is set separately here and cleared separately
  // later.
  FillItem(item.get(), 2);  // the second update replaces the first
  // An item is linked by carrying the full 24-byte identity of a category. The reader resolves it
  // and reports the category's id as linked, independently of the category that holds the item.
  std::memcpy(item->category_ref, cat.identity, 24);
  EXPECT_EQ(store.update_item_info(item.get()), 0);
  store.flush_to_disk();
  store.uninit();

  const Snapshot s = Read(path);
  ExpectSameBytes(&s.categories.at(cat.id).record, &cat, sizeof cat);
  ASSERT_EQ(s.items.size(), 1u);
  const Snapshot::Item& got = s.items.begin()->second;
  ExpectSameBytes(got.record.get(), item.get(), sizeof *item);
  EXPECT_EQ(got.linked, cat.id);

  // The password rests sealed, the database and key file are private.
  const std::string bytes = ReadFileBytes(path);
  // The search text is the constant start of the password FillItem sets. The user name is looked
  // for next as a control: it is found in plain form, so the search does work on these bytes.
  EXPECT_EQ(bytes.find("pa55-"), std::string::npos);
  EXPECT_NE(bytes.find("bob"), std::string::npos);
  struct stat info;
  ASSERT_EQ(::stat((path + ".key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An item already in the table is rewritten whole as well.
  Open();
  FillItem(item.get(), 3);
  // A zeroed reference means no link, so the rewrite has to remove the link stored earlier and not
  // just leave it alone.
  std::memset(item->category_ref, 0, sizeof item->category_ref);
  EXPECT_EQ(store.update_item_info(item.get()), 0);
  store.flush_to_disk();
  store.uninit();
  const Snapshot again = Read(path);
  ASSERT_EQ(again.items.size(), 1u);
  ExpectSameBytes(again.items.begin()->second.record.get(), item.get(),
                  sizeof *item);
  EXPECT_EQ(again.items.begin()->second.linked, 0u);
}

// Items are written many to a statement at the flush: every row keeps its
// own fields, the never updated ones among them.
TEST_F(SqliteStoreTest, ManyItemsReadBackExactly) {
  Open();
  category_info cat = NewCategory();
  store.add_category_to_category(root.id, &cat);
  std::vector<std::unique_ptr<item_info>> made;
  // Taking the five rows from 133 leaves 128, or 64 rows to a full statement. If the batch size in
  // the store changes, this count must change with it to keep both full and partial statements
  // covered.
  for (int i = 0; i < 133; ++i) {  // two full statements and five rows
    made.push_back(NewItem());
    item_info* item = made.back().get();
    ASSERT_EQ(store.add_item_to_category(cat.id, item), 0);
    // Skips 4, 9, 14 and so on up to 129, so untouched rows sit between filled ones in the full
    // statements and in the short last one. A value left bound from a neighbouring row would show
    // here.
    if (i % 5 == 4) continue;  // never updated
    FillItem(item, i);
    if (i % 2) std::memcpy(item->category_ref, cat.identity, 24);
    ASSERT_EQ(store.update_item_info(item), 0);
  }
  store.flush_to_disk();
  store.uninit();

  const Snapshot s = Read(path);
  ASSERT_EQ(s.items.size(), made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    uint32_t id;
    std::memcpy(&id, made[i]->identity, 4);
    const Snapshot::Item& got = s.items.at(id);
    ExpectSameBytes(got.record.get(), made[i].get(), sizeof(item_info));
    EXPECT_EQ(got.category, cat.id);
    // The conditional operator binds last, so both tests together choose the id. Item 7 is linked;
    // item 9 is odd but was never updated, so it expects 0.
    EXPECT_EQ(got.linked, i % 5 != 4 && i % 2 ? cat.id : 0u);
  }
}

// The items made in a session wait in memory, each row as its last update
// left it, through updates that change the fields or only the link, rows of
// every size over several blocks, flushes and an emptying in between, and
// are then written as a fresh session reads them back.
TEST_F(SqliteStoreTest, PendingItemsKeepTheirLastUpdate) {
  Open();
  category_info a = NewCategory(), b = NewCategory();
  store.add_category_to_category(root.id, &a);
  store.add_category_to_category(root.id, &b);
  category_info unknown = b;
  unknown.identity[9] = 1;  // b's id, but not b

  // What each update of an item does to it, in turn.
  using Step = void (*)(item_info*, const category_info&, const category_info&);
  // None of these lambdas captures anything, which lets them convert to the plain function pointer
  // Step. They share one signature for that reason, even where an argument goes unused.
  const auto fill = [](item_info* r, const category_info&,
                       const category_info&) { FillItem(r, 5); };
  const auto link_a = [](item_info* r, const category_info& to,
                         const category_info&) {
    std::memcpy(r->category_ref, to.identity, 24);
  };
  const auto link_other = [](item_info* r, const category_info&,
                             const category_info& other) {
    std::memcpy(r->category_ref, other.identity, 24);
  };
  const auto unlink = [](item_info* r, const category_info&,
                         const category_info&) {
    std::memset(r->category_ref, 0, 24);
  };
  const auto shorter = [](item_info* r, const category_info&,
                          const category_info&) {
    // The store keeps a text's bytes up to its length, no more.
    std::memset(r->comment, 0, sizeof r->comment);
    std::memset(r->password, 0, sizeof r->password);
    CopyCountedText(&r->comment_length, r->comment, "short");
    r->password_length = 0;
  };
  const auto longer = [](item_info* r, const category_info&,
                         const category_info&) {
    CopyCountedText(&r->url_length, r->url, Text('U', 1024));
    CopyCountedText(&r->password_length, r->password, Text('p', 255));
  };
  // Clears the bytes as well as the length because the comparison covers the whole buffer. After a
  // fill this asks the store to drop a password it already holds for the row.
  const auto no_password = [](item_info* r, const category_info&,
                              const category_info&) {
    std::memset(r->password, 0, sizeof r->password);
    r->password_length = 0;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // one update after each
    bool linked_to_a;
  };
  // The flag at the end of each row describes the state after its last step. Each step is followed
  // by its own update, so a row with three steps is rewritten twice while it waits.
  const std::vector<Case> cases = {
      {"never updated", {}, false},
      {"once", {fill}, false},
      {"the link pass: only the link changes", {fill, link_a}, true},
      {"linked, then unlinked", {fill, link_a, unlink}, false},
      {"a reference to no category is kept", {fill, link_other}, false},
      {"linked, then texts grow", {fill, link_a, longer}, true},
      {"texts shrink, then linked", {fill, shorter, link_a}, true},
      {"longer, then shorter again", {longer, shorter, link_a}, true},
      {"password gone", {fill, no_password}, false},
      {"empty, then whole", {shorter, fill}, false},
  };

  // Keeps the caller's record as the expected value. The record lives on the heap, so pointers to
  // it stay valid as the vector grows, and the case pointer is good because the list of cases is
  // const.
  struct Made {
    const Case* c;
    std::unique_ptr<item_info> record;
  };
  std::vector<Made> made;
  // Items of about 10 KB: a few hundred fill several blocks.
  const auto make = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // The index runs on across calls to make, so each batch of 250 goes through the ten cases 25
      // times. It starts again at the first case once the list is cleared.
      const Case& c = cases[made.size() % cases.size()];
      made.push_back({&c, NewItem()});
      item_info* r = made.back().record.get();
      ASSERT_EQ(store.add_item_to_category(b.id, r), 0);
      for (Step step : c.steps) {
        step(r, a, unknown);
        ASSERT_EQ(store.update_item_info(r), 0) << c.what;
      }
    }
  };
  const auto expect_all = [&](const Snapshot& s) {
    ASSERT_EQ(s.items.size(), made.size());
    for (const Made& m : made) {
      uint32_t id;
      std::memcpy(&id, m.record->identity, 4);
      SCOPED_TRACE(std::to_string(id) + ": " + m.c->what);
      const Snapshot::Item& got = s.items.at(id);
      ExpectSameBytes(got.record.get(), m.record.get(), sizeof(item_info));
      EXPECT_EQ(got.category, b.id);
      EXPECT_EQ(got.linked, m.c->linked_to_a ? a.id : 0u);
    }
  };

  make(250);
  // An assertion inside the lambda only ends the lambda. Without this check the test would go on
  // with a partly built list and report misleading differences.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(store.flush_to_disk(), 0);
  // A second transfer in the same session, and an item from the first
  // updated again, now in the table.
  make(250);
  ASSERT_FALSE(HasFatalFailure());
  // Index 2 is the link pass case, which already expects a link to a. The update below keeps that
  // link, so expect_all still holds for this item with its new fields.
  item_info* first = made[2].record.get();
  FillItem(first, 9);
  std::memcpy(first->category_ref, a.identity, 24);
  ASSERT_EQ(store.update_item_info(first), 0);
  ASSERT_EQ(store.flush_to_disk(), 0);
  // Reads through a second connection while the session is still open, which works because the
  // flush has committed and let go of the file.
  expect_all(Read(path));

  // An emptying writes what waits first, then drops it with its category;
  // what comes after waits again.
  make(30);
  ASSERT_FALSE(HasFatalFailure());
  // Drops all 530 items made so far, those in the table and the 30 still waiting. Category b
  // itself remains, so the next batch can be added to it under the same id.
  ASSERT_EQ(store.delete_content(b.id), 0);
  made.clear();
  make(30);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(store.flush_to_disk(), 0);
  store.uninit();
  expect_all(Read(path));
}

TEST_F(SqliteStoreTest, ForeignIdentitiesReachNothing) {
  Open();
  category_info cat = NewCategory();
  store.add_category_to_category(root.id, &cat);
  auto item = NewItem();
  store.add_item_to_category(cat.id, item.get());
  store.update_item_info(item.get());

  // Keeps the right id but flips one bit of the identity. The store must match the whole identity
  // and not be satisfied with the id.
  category_info forged = cat;
  forged.identity[5] ^= 1;
  EXPECT_EQ(store.update_category_info(&forged), -1);
  auto other = NewItem();
  other->identity[0] = 77;
  EXPECT_EQ(store.update_item_info(other.get()), -1);
  // A reference that names no category is kept, but links to nothing.
  item->category_ref[0] = 42;
  EXPECT_EQ(store.update_item_info(item.get()), 0);
  store.flush_to_disk();
  store.uninit();

  const Snapshot s = Read(path);
  EXPECT_EQ(s.categories.at(cat.id).record.display_name_length, 0u);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items.begin()->second.linked, 0u);
  EXPECT_EQ(s.items.begin()->second.record->category_ref[0], 42);
}

TEST_F(SqliteStoreTest, DeleteContentEmptiesTheSubtreeOnly) {
  Open();
  category_info a = NewCategory(), a1 = NewCategory(), b = NewCategory();
  store.add_category_to_category(root.id, &a);
  store.add_category_to_category(a.id, &a1);
  store.add_category_to_category(root.id, &b);
  auto in_a1 = NewItem(), in_b = NewItem(), in_root = NewItem();
  store.add_item_to_category(a1.id, in_a1.get());
  store.update_item_info(in_a1.get());
  store.add_item_to_category(b.id, in_b.get());
  // This item is held by b but refers to a1, which lies inside the subtree about to be emptied.
  // The deletion must keep the item and undo only its link.
  std::memcpy(in_b->category_ref, a1.identity, 24);
  store.update_item_info(in_b.get());
  store.add_item_to_category(root.id, in_root.get());

  store.delete_content(a.id);
  store.flush_to_disk();
  Snapshot s = Read(path);
  EXPECT_EQ(s.categories.count(a.id), 1u);
  EXPECT_EQ(s.categories.count(a1.id), 0u);
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.items.begin()->second.linked, 0u);  // its category is gone

  // Emptying the root removes everything below it but not the root, so one category is left.
  store.delete_content(root.id);
  store.flush_to_disk();
  store.uninit();
  s = Read(path);
  EXPECT_EQ(s.categories.size(), 1u);
  EXPECT_TRUE(s.items.empty());
}

TEST_F(SqliteStoreTest, DefaultContent) {
  struct Case {
    const char* root_name;
    const char* expected_root_name;
    const char* expected_internal;
    int32_t expected_flag;
  } cases[] = {
      {"", "\xC7\xE0\xBA\xCC", "valmoro", 1},
      {"mine", "mine", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root_name);
    // Each case needs a file of its own; otherwise the second would open the store the first had
    // already filled.
    path = dir.Path(std::string("default-") + c.expected_root_name);
    Open();
    CopyCountedText(&root.display_name_length, root.display_name, c.root_name);
    // The root's name has to be stored before the default content is made, because that call
    // decides by it: an empty name receives the defaults, a name already set is kept with its
    // other fields unchanged.
    store.update_category_info(&root);
    store.create_default_content();
    store.flush_to_disk();
    store.uninit();

    const Snapshot s = Read(path);
    std::map<std::string, uint32_t> by_internal;
    for (const auto& [id, cat] : s.categories)
      by_internal[cat.record.internal_name] = id;
    const category_info& r = s.categories.at(1).record;
    EXPECT_STREQ(r.display_name, c.expected_root_name);
    EXPECT_STREQ(r.internal_name, c.expected_internal);
    EXPECT_EQ(r.system_flag, c.expected_flag);
    struct Expected {
      const char* internal;
      const char* display;
      const char* parent;
      int32_t flag;
    } expected[] = {
        {"downloading", "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8", nullptr, 0},
        {"download", "\xD2\xD1\xCF\xC2\xD4\xD8", nullptr, 1},
        {"recycle", "\xC0\xAC\xBB\xF8\xCF\xE4", nullptr, 0},
        {"software", "\xC8\xED\xBC\xFE", "download", 0},
        {"game", "\xD3\xCE\xCF\xB7", "download", 0},
        {"movie", "\xB5\xE7\xD3\xB0", "download", 0},
        {"music", "\xD2\xF4\xC0\xD6", "download", 0},
    };
    // The root and the seven categories listed above.
    EXPECT_EQ(s.categories.size(), 8u);
    for (const Expected& e : expected) {
      ASSERT_EQ(by_internal.count(e.internal), 1u) << e.internal;
      const auto& cat = s.categories.at(by_internal[e.internal]);
      EXPECT_STREQ(cat.record.display_name, e.display);
      EXPECT_EQ(cat.record.system_flag, e.flag);
      // The index operator would insert 0 for a missing parent. The list puts "download" ahead of
      // its children, so its presence has been asserted by the time they look it up.
      EXPECT_EQ(cat.parent, e.parent ? by_internal[e.parent] : 1u);
    }
  }
}

TEST_F(SqliteStoreTest, ReopenKeepsFlushedAndDropsTheRest) {
  Open();
  category_info kept = NewCategory();
  store.add_category_to_category(root.id, &kept);
  auto item = NewItem();
  store.add_item_to_category(kept.id, item.get());
  FillItem(item.get(), 3);
  store.update_item_info(item.get());
  store.flush_to_disk();
  // Written after the flush: gone with uninit.
  category_info lost = NewCategory();
  store.add_category_to_category(root.id, &lost);
  auto lost_item = NewItem();
  store.add_item_to_category(kept.id, lost_item.get());
  store.update_item_info(lost_item.get());
  // An unflushed deletion must be undone as well: the item under this category is expected back at
  // the end.
  store.delete_content(kept.id);
  store.uninit();

  Open();
  category_info next = NewCategory();
  store.add_category_to_category(root.id, &next);
  // The id counter has to continue from what the file holds. Starting afresh would hand out the id
  // of a category that is already stored.
  EXPECT_NE(next.id, kept.id);
  store.uninit();

  const Snapshot s = Read(path);
  // The root and the kept category. The one added after reopening is absent too, since that
  // session also ended without a flush.
  EXPECT_EQ(s.categories.size(), 2u);
  EXPECT_EQ(s.categories.count(kept.id), 1u);
  ASSERT_EQ(s.items.size(), 1u);
  ExpectSameBytes(s.items.begin()->second.record.get(), item.get(),
                  sizeof *item);
}

// After a flush the store holds no lock; what another writer commits before
// the next call is read again, so new identities never collide with its.
TEST_F(SqliteStoreTest, WorkAfterAFlushSeesAnotherWritersCommit) {
  Open();
  store.flush_to_disk();
  SqliteStore other;
  ASSERT_EQ(other.init(path.c_str(), static_cast<uint32_t>(path.size())), 0)
      << other.last_error();
  category_info theirs = NewCategory();
  ASSERT_EQ(other.add_category_to_category(1, &theirs), 0);
  ASSERT_EQ(other.flush_to_disk(), 0);
  other.uninit();

  category_info mine = NewCategory();
  // The parent exists only through the other connection's commit. The call can succeed only if the
  // store has read the file again since its own flush.
  ASSERT_EQ(store.add_category_to_category(theirs.id, &mine), 0);
  EXPECT_NE(mine.id, theirs.id);
  EXPECT_EQ(store.flush_to_disk(), 0);
  store.uninit();
  const Snapshot s = Read(path);
  EXPECT_EQ(s.categories.size(), 3u);
  EXPECT_EQ(s.categories.at(mine.id).parent, theirs.id);
}

TEST_F(SqliteStoreTest, NeverFlushedNewStoreLeavesNoFile) {
  Open();
  auto item = NewItem();
  store.add_item_to_category(root.id, item.get());
  FillItem(item.get(), 4);  // makes the key file
  store.update_item_info(item.get());
  store.uninit();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".key"));

  // An empty file already there is a new store too, and stays empty.
  dir.Write("history.db", "");
  ::chmod(path.c_str(), 0644);  // whatever the umask: others may not write
  Open();
  category_info cat = NewCategory();
  store.add_category_to_category(root.id, &cat);
  store.uninit();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(SqliteStoreTest, BadLocationsFailAndStayUntouched) {
  const std::string other_db = dir.Path("other.db");
  {
    // The inner scope closes this connection before the store tries the file.
    SqliteDb db(other_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  }
  std::filesystem::create_directory(dir.Path("adir"));
  struct Case {
    std::string location;
    std::string bytes;  // written first unless empty
    StoreErrorKind kind;
  } cases[] = {
      {dir.Path("adir"), "", StoreErrorKind::kFileRule},
      {dir.Path("garbage.db"), std::string(5000, 'x'),
       StoreErrorKind::kNotOurs},
      {dir.Path("short.db"), "SQLite format 3", StoreErrorKind::kNotOurs},
      {other_db, "", StoreErrorKind::kNotOurs},
      {dir.Path("no/such/dir/h.db"), "", StoreErrorKind::kOther},
      {"", "", StoreErrorKind::kFileRule},
      {dir.Path("a") + std::string(1, '\0') + "b", "",
       StoreErrorKind::kFileRule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    if (!c.bytes.empty())
      dir.Write(std::filesystem::path(c.location).filename().string(), c.bytes);
    const std::string before = ReadFileBytes(c.location);
    // The length is passed separately, so the location with a zero byte inside arrives whole.
    // Taken as a C string it would end early and name a different, acceptable path.
    EXPECT_EQ(store.init(c.location.c_str(),
                         static_cast<uint32_t>(c.location.size())),
              -1);
    EXPECT_FALSE(store.last_error().empty());
    EXPECT_EQ(store.last_error_kind(), c.kind) << store.last_error();
    EXPECT_EQ(store.get_root_info(&root), -1);
    // The session's first cause stays through the calls after it.
    EXPECT_EQ(store.last_error_kind(), c.kind);
    category_info cat = NewCategory();
    // After a failed init the calls that would change the store throw, while get_root_info above
    // reports -1. A caller that ignores the result of init therefore cannot carry on unnoticed.
    EXPECT_THROW(store.add_category_to_category(1, &cat), StoreError);
    EXPECT_THROW(store.create_default_content(), StoreError);
    EXPECT_THROW(store.flush_to_disk(), StoreError);
    // The same store object serves every location in the list, so closing a failed session must
    // leave it ready for another init.
    EXPECT_EQ(store.uninit(), 0);
    EXPECT_EQ(ReadFileBytes(c.location), before);
    EXPECT_FALSE(std::filesystem::exists(c.location + ".key"));
  }
}

// Forwards to a store and throws on the nth call, as a store error would;
// create_default_content and uninit are not counted and never throw.
class FailingStore final : public ForwardingStore {
 public:
  FailingStore(HistoryStore& inner, int n)
      : ForwardingStore(inner), m_left(n) {}

 private:
  void Before(const char* op) override {
    // Compared as text, since two equal literals need not share an address.
    const std::string_view name = op;
    if (name == "create_default_content" || name == "uninit") return;
    // With n = 3 the count goes 2, 1, 0 and the third counted call throws. It then turns negative,
    // so the failure happens once and any cleanup calls go through.
    if (--m_left == 0) throw StoreError("injected");
  }
  int m_left;
};

TEST_F(SqliteStoreTest, FailingTransferLeavesStoreByteIdentical) {
  const std::string old_file = dir.Write(
      "old.xml",
      "<Folder name=\"r\"><Folder name=\"a\"><Item><URL>QUF4Wlo=</URL>"
      "</Item></Folder><Item/></Folder>");
  Open();
  store.create_default_content();
  store.flush_to_disk();
  store.uninit();
  // The store already has content, so a failed transfer that removed or rewrote anything would be
  // visible against these bytes.
  const std::string before = ReadFileBytes(path);
  ASSERT_FALSE(before.empty());
  for (int n = 3; n <= 9; ++n) {
    SCOPED_TRACE(n);
    FailingStore failing(store, n);
    // A result of 0 means the transfer finished before reaching the nth call, so larger values of
    // n would inject nothing.
    if (RunTransfer(failing, old_file.c_str(), path.c_str()) == 0) break;
    EXPECT_EQ(ReadFileBytes(path), before);
    // In WAL mode committed pages can sit in this side file while the main file stays the same.
    // Equal bytes alone would not prove that nothing was written.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  }
  EXPECT_EQ(RunTransfer(store, old_file.c_str(), path.c_str()), 0);
  // The counterpart to the loop: an undisturbed transfer does change the file, so the equality
  // checks above were able to fail.
  EXPECT_NE(ReadFileBytes(path), before);
}

}  // namespace
}  // namespace vantry
