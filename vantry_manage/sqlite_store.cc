#include "vantry_manage/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

constexpr char kRootDisplayName[] = "\xC7\xE0\xBA\xCC";  // 青禾

struct DefaultCategory {
  const char* display_name;
  const char* internal_name;
  int32_t flag;
  bool under_download;
};

// The store's initial categories, in the order they are made.
constexpr DefaultCategory kDefaultCategories[] = {
    {"\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8", "downloading", 0, false},  // 正在下载
    {"\xD2\xD1\xCF\xC2\xD4\xD8", "download", 1, false},             // 已下载
    {"\xC0\xAC\xBB\xF8\xCF\xE4", "recycle", 0, false},              // 垃圾箱
    {"\xC8\xED\xBC\xFE", "software", 0, true},                      // 软件
    {"\xD3\xCE\xCF\xB7", "game", 0, true},                          // 游戏
    {"\xB5\xE7\xD3\xB0", "movie", 0, true},                         // 电影
    {"\xD2\xF4\xC0\xD6", "music", 0, true},                         // 音乐
};

uint32_t FirstWord(const uint8_t* bytes) {
  uint32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}

void GiveCategoryIdentity(category_info* record, uint32_t id) {
  record->id = id;
  std::memset(record->identity, 0, sizeof record->identity);
  std::memcpy(record->identity, &id, 4);
}

void GiveItemIdentity(item_info* record, uint32_t id) {
  std::memset(record->identity, 0, sizeof record->identity);
  std::memcpy(record->identity, &id, 4);
}

bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i]) return false;
  return true;
}

constexpr char kBelow[] =
    "WITH RECURSIVE below(id) AS ("
    " SELECT id FROM categories WHERE parent=?1 AND id<>?1"
    " UNION SELECT c.id FROM categories c JOIN below b ON c.parent=b.id) ";

}  // namespace

struct SqliteStore::Session {
  Session(const std::string& path, bool created_file)
      : path(path),
        created_file(created_file),
        db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW) {}

  void Prepare() {
    insert_category.emplace(db, InsertCategorySql().c_str());
    update_category.emplace(db, UpdateCategorySql().c_str());
    insert_item.emplace(db, InsertItemSql().c_str());
    update_item.emplace(db, UpdateItemSql().c_str());
    select_root.emplace(db,
                        (SelectCategoriesSql().insert(0, "SELECT * FROM (") +
                         ") WHERE id=" + std::to_string(kRootCategoryId))
                            .c_str());
    category_exists.emplace(db, "SELECT 1 FROM categories WHERE id=?1");
    category_named.emplace(
        db, "SELECT 1 FROM categories WHERE id=?1 AND identity=?2");
    delete_items.emplace(
        db, (std::string(kBelow) +
             "DELETE FROM items WHERE category=?1 OR category IN below")
                .c_str());
    delete_categories.emplace(
        db, (std::string(kBelow) + "DELETE FROM categories WHERE id IN below")
                .c_str());
    drop_dangling_links.emplace(
        db,
        "UPDATE items SET linked_category=NULL WHERE linked_category IS NOT "
        "NULL AND linked_category NOT IN (SELECT id FROM categories)");
    begin.emplace(db, "BEGIN IMMEDIATE");
    commit.emplace(db, "COMMIT");
  }

  uint32_t NextId(const char* table) {
    SqliteStatement st(
        db,
        (std::string("SELECT coalesce(max(id),0)+1 FROM ") + table).c_str());
    st.Step();
    return static_cast<uint32_t>(st.Int(0));
  }

  bool CategoryExists(uint32_t id) {
    category_exists->BindInt(1, id);
    const bool found = category_exists->Step();
    category_exists->Reset();
    return found;
  }

  // The category an item's reference names, if it names one of ours.
  std::optional<uint32_t> LinkedCategory(const item_info& record) {
    if (AllZero(record.category_ref, sizeof record.category_ref)) return {};
    const uint32_t id = FirstWord(record.category_ref);
    category_named->BindInt(1, id);
    category_named->BindBlob(2, record.category_ref,
                             sizeof record.category_ref);
    const bool found = category_named->Step();
    category_named->Reset();
    if (!found) return {};
    return id;
  }

  // Writes the item made by the last add_item_to_category when its first
  // update did not follow at once: the walk sends the update right after
  // the add, so that case costs one INSERT instead of an INSERT and UPDATE.
  void WritePendingItem() {
    if (!pending_item) return;
    item_info fresh;
    std::memset(&fresh, 0, sizeof fresh);
    GiveItemIdentity(&fresh, pending_item);
    InsertItem(fresh, pending_category, {});
    pending_item = 0;
  }

  void InsertItem(const item_info& record, uint32_t category,
                  std::string_view sealed) {
    const uint32_t id = FirstWord(record.identity);
    const std::optional<uint32_t> linked = LinkedCategory(record);
    insert_item->BindInt(1, id);
    insert_item->BindInt(2, category);
    if (linked)
      insert_item->BindInt(3, *linked);
    else
      insert_item->BindNull(3);
    BindItemFields(*insert_item, record, sealed);
    insert_item->Run();
  }

  int32_t AddCategory(uint32_t parent, category_info* fresh) {
    if (!CategoryExists(parent)) return -1;
    GiveCategoryIdentity(fresh, next_category++);
    insert_category->BindInt(1, fresh->id);
    insert_category->BindInt(2, parent);
    BindCategoryFields(*insert_category, *fresh);
    insert_category->Run();
    return 0;
  }

  int32_t UpdateCategory(const category_info& record) {
    update_category->BindInt(1, record.id);
    BindCategoryFields(*update_category, record);
    update_category->Run();
    return sqlite3_changes(db.get()) == 1 ? 0 : -1;
  }

  std::string path;
  bool created_file;
  bool committed = false;
  bool needs_wal = false;
  SqliteDb db;
  std::optional<PasswordBox> box;
  std::optional<SqliteStatement> insert_category, update_category, insert_item,
      update_item, select_root, category_exists, category_named, delete_items,
      delete_categories, drop_dangling_links, begin, commit;
  uint32_t next_category = 0;
  uint32_t next_item = 0;
  uint32_t pending_item = 0;  // 0: none
  uint32_t pending_category = 0;
  bool failed = false;
};

SqliteStore::SqliteStore() = default;
SqliteStore::~SqliteStore() { uninit(); }

namespace {

// Reads a single-value pragma.
int64_t Pragma(SqliteDb& db, const char* name) {
  SqliteStatement st(db, (std::string("PRAGMA ") + name).c_str());
  st.Step();
  return st.Int(0);
}

int64_t TableCount(SqliteDb& db) {
  SqliteStatement st(db, "SELECT count(*) FROM sqlite_master");
  st.Step();
  return st.Int(0);
}

// Our database, or one that is still empty; refuses any other without
// writing to it.
bool CheckOurs(SqliteDb& db) {
  const int64_t app = Pragma(db, "application_id");
  if (app == 0 && TableCount(db) == 0) return false;
  if (app != kStoreApplicationId)
    throw StoreError("not a history store database");
  if (Pragma(db, "user_version") != kStoreSchemaVersion)
    throw StoreError("history store of an unknown layout version");
  return true;
}

}  // namespace

void SqliteStore::Open(const std::string& path) {
  // Make the file ourselves so it starts with mode 0600; SQLite would use
  // the process's umask.
  bool created = false;
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    created = true;
  } else if (errno != EEXIST) {
    throw StoreError("cannot create " + path + ": " + std::strerror(errno));
  }
  try {
    m_session = std::make_unique<Session>(path, created);
    Session& s = *m_session;
    sqlite3_busy_timeout(s.db.get(), 5000);
    // Look before writing anything: a file that is not a database fails
    // here, and so does another program's database.
    // Stores run with a write-ahead log; a new one switches to it after its
    // first commit, since the switch writes a header into the file, which
    // an unflushed session must not leave behind.
    s.db.Exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-65536;");
    if (CheckOurs(s.db))
      s.db.Exec("PRAGMA journal_mode=WAL");
    else
      s.needs_wal = true;
    s.db.Exec("BEGIN IMMEDIATE");
    // Now that nobody else can write, look again: the schema is made inside
    // the transaction, so an unflushed new store leaves nothing behind.
    if (!CheckOurs(s.db)) CreateStoreSchema(s.db);
    s.Prepare();
    s.next_category = s.NextId("categories");
    s.next_item = s.NextId("items");
    s.box.emplace(PasswordBox::KeyPathFor(path));

    SqliteStatement any(
        s.db, "SELECT password FROM items WHERE password IS NOT NULL LIMIT 1");
    if (any.Step()) {
      std::string clear;
      if (!s.box->has_key())
        throw StoreError("the key file " + s.box->key_path() + " is missing");
      if (!s.box->Unseal(any.Blob(0), &clear))
        throw StoreError("the key file " + s.box->key_path() +
                         " does not open this store's passwords");
    }
  } catch (...) {
    m_session.reset();
    if (created) ::unlink(path.c_str());
    throw;
  }
}

int32_t SqliteStore::init(const char* location, uint32_t length) {
  uninit();
  m_error.clear();
  try {
    if (length == 0) throw StoreError("empty store location");
    const std::string path(location, length);
    // The file calls below stop at a NUL; the store and its key file must
    // not end up at another name than the one given.
    if (path.find('\0') != std::string::npos)
      throw StoreError("store location holds a NUL byte");
    Open(path);
    return 0;
  } catch (const std::exception& e) {
    m_error = e.what();
    return -1;
  }
}

template <typename Work>
int32_t SqliteStore::Guarded(Work&& work) {
  if (!m_session) throw StoreError("store not open: " + m_error);
  Session& s = *m_session;
  if (s.failed) throw StoreError("store stopped after an error: " + m_error);
  // Every call works inside the session's transaction; outside one, a write
  // would reach the file at once.
  if (sqlite3_get_autocommit(s.db.get())) {
    s.failed = true;
    throw StoreError("the store has no open transaction");
  }
  try {
    const int32_t result = work(s);
    // SQLite rolls a transaction back by itself after some errors; writing
    // on outside a transaction would commit bits of a half-done transfer.
    if (sqlite3_get_autocommit(s.db.get()))
      throw StoreError("the store's transaction ended unexpectedly");
    return result;
  } catch (const std::exception& e) {
    s.failed = true;
    m_error = e.what();
    throw;
  }
}

int32_t SqliteStore::get_root_info(category_info* root) {
  try {
    return Guarded([root](Session& s) {
      std::memset(root, 0, sizeof *root);
      SqliteStatement& st = *s.select_root;
      if (!st.Step()) throw StoreError("the root category is missing");
      ReadCategoryFields(st, root);
      st.Reset();
      return 0;
    });
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t SqliteStore::delete_content(uint32_t category_id) {
  return Guarded([category_id](Session& s) {
    s.WritePendingItem();
    s.delete_items->BindInt(1, category_id);
    s.delete_items->Run();
    s.delete_categories->BindInt(1, category_id);
    s.delete_categories->Run();
    s.drop_dangling_links->Run();
    return 0;
  });
}

int32_t SqliteStore::add_category_to_category(uint32_t parent_id,
                                              category_info* fresh) {
  return Guarded([parent_id, fresh](Session& s) {
    s.WritePendingItem();
    return s.AddCategory(parent_id, fresh);
  });
}

int32_t SqliteStore::update_category_info(category_info* record) {
  return Guarded([record](Session& s) {
    s.WritePendingItem();
    return s.UpdateCategory(*record);
  });
}

int32_t SqliteStore::add_item_to_category(uint32_t category_id,
                                          item_info* fresh) {
  return Guarded([category_id, fresh](Session& s) {
    s.WritePendingItem();
    if (!s.CategoryExists(category_id)) return -1;
    const uint32_t id = s.next_item++;
    GiveItemIdentity(fresh, id);
    s.pending_item = id;
    s.pending_category = category_id;
    return 0;
  });
}

int32_t SqliteStore::update_item_info(item_info* record) {
  return Guarded([record](Session& s) {
    std::string sealed;
    const uint32_t secret =
        KeptTextBytes(record->password_length, sizeof record->password);
    if (secret > 0)
      sealed = s.box->Seal(std::string_view(record->password, secret));

    const uint32_t id = FirstWord(record->identity);
    if (id != 0 && id == s.pending_item) {
      item_info expected;
      GiveItemIdentity(&expected, id);
      if (std::memcmp(expected.identity, record->identity,
                      sizeof expected.identity) == 0) {
        s.pending_item = 0;
        s.InsertItem(*record, s.pending_category, sealed);
        return 0;
      }
    }
    s.WritePendingItem();
    const std::optional<uint32_t> linked = s.LinkedCategory(*record);
    SqliteStatement& st = *s.update_item;
    st.BindInt(1, id);
    if (linked)
      st.BindInt(3, *linked);
    else
      st.BindNull(3);
    BindItemFields(st, *record, sealed);
    st.Run();
    return sqlite3_changes(s.db.get()) == 1 ? 0 : -1;
  });
}

int32_t SqliteStore::create_default_content() {
  return Guarded([](Session& s) {
    s.WritePendingItem();
    category_info root;
    std::memset(&root, 0, sizeof root);
    SqliteStatement& st = *s.select_root;
    if (!st.Step()) throw StoreError("the root category is missing");
    ReadCategoryFields(st, &root);
    st.Reset();
    if (root.display_name_length == 0) {
      CopyCountedText(&root.display_name_length, root.display_name,
                      kRootDisplayName);
      CopyCountedText(&root.internal_name_length, root.internal_name,
                      "valmoro");
      root.system_flag = 1;
      s.UpdateCategory(root);
    }
    uint32_t download = root.id;
    for (const DefaultCategory& d : kDefaultCategories) {
      category_info record;
      std::memset(&record, 0, sizeof record);
      s.AddCategory(d.under_download ? download : root.id, &record);
      CopyCountedText(&record.display_name_length, record.display_name,
                      d.display_name);
      CopyCountedText(&record.internal_name_length, record.internal_name,
                      d.internal_name);
      record.system_flag = d.flag;
      s.UpdateCategory(record);
      if (d.flag == 1) download = record.id;
    }
    return 0;
  });
}

int32_t SqliteStore::flush_to_disk() {
  return Guarded([](Session& s) {
    s.WritePendingItem();
    s.commit->Run();
    s.committed = true;
    if (s.needs_wal) {
      s.db.Exec("PRAGMA journal_mode=WAL");
      s.needs_wal = false;
    }
    s.begin->Run();
    return 0;
  });
}

int32_t SqliteStore::uninit() {
  // The session leaves the store first, and nothing below allocates: an
  // uninit that threw would leave a session open for the transfer's error
  // path to write into.
  std::unique_ptr<Session> s = std::move(m_session);
  if (!s) return 0;
  // Whatever was not flushed goes; a failed rollback still leaves the
  // changes out of the file, since closing abandons the transaction.
  if (!sqlite3_get_autocommit(s->db.get()))
    sqlite3_exec(s->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  const bool drop_file = s->created_file && !s->committed;
  const bool drop_key = drop_file && s->box && s->box->created_key();
  std::string path = std::move(s->path);
  std::string key;
  if (drop_key) key = std::move(s->box->key_path_for_removal());
  s.reset();
  // A store made by this session and never flushed leaves no file behind.
  if (drop_file) ::unlink(path.c_str());
  if (drop_key) ::unlink(key.c_str());
  return 0;
}

}  // namespace vantry
