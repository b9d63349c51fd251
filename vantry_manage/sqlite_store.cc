#include "vantry_manage/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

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

using CategoryIdentity = std::array<uint8_t, 24>;

// Rows per INSERT when the pending items are written: one statement run
// per row costs more than its rows.
constexpr size_t kInsertRows = 16;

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

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The switch to the write-ahead log needs the file to itself. It only
// makes later commits faster, so it does not wait for another process's
// reader or writer: a store left without it is as good, and the session's
// own wait for the store's lock comes once, where the store needs it.
void SwitchToWriteAheadLog(sqlite3* db, int busy_timeout_ms) {
  sqlite3_busy_timeout(db, 0);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, busy_timeout_ms);
}

constexpr char kBelow[] =
    "WITH RECURSIVE below(id) AS ("
    " SELECT id FROM categories WHERE parent=?1 AND id<>?1"
    " UNION SELECT c.id FROM categories c JOIN below b ON c.parent=b.id) ";

// Reads a single-value pragma or query.
int64_t QueryInt(SqliteDb& db, const char* sql) {
  SqliteStatement st(db, sql);
  st.Step();
  return st.Int(0);
}

// Our database, or one that is still empty; refuses any other without
// writing to it.
bool CheckOurs(SqliteDb& db, const std::string& path) {
  const int64_t app = QueryInt(db, "PRAGMA application_id");
  if (app == 0 && QueryInt(db, "SELECT count(*) FROM sqlite_master") == 0)
    return false;
  if (app != kStoreApplicationId)
    throw StoreError(path +
                     " is not a history store (another program's database)");
  if (QueryInt(db, "PRAGMA user_version") != kStoreSchemaVersion)
    throw StoreError(path + " is a history store of an unknown layout version");
  return true;
}

}  // namespace

// A file of the store (the database, its journal or write-ahead files) must
// be a regular file of the running user that nobody else may write: SQLite
// would take in whatever another user put there.
void CheckStoreFile(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode))
    throw StoreError("the store location " + path +
                     " is a symbolic link; it must be a regular file");
  if (!S_ISREG(info.st_mode))
    throw StoreError("the store location " + path + " is not a regular file");
  if (info.st_uid != ::geteuid())
    throw StoreError("the store " + path + " is owned by another user (uid " +
                     std::to_string(info.st_uid) +
                     "); it must belong to the user running the store");
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    throw StoreError("the store " + path +
                     " may be written by group or others (mode " +
                     Octal(info.st_mode) + ")");
}

struct SqliteStore::Session {
  // An item made in this transaction: its row as the table will hold it.
  struct PendingItem {
    uint32_t category;
    uint32_t linked;  // 0: none
    uint32_t sealed_size = 0;
    // PackItemFields of its last update, then its sealed password; empty
    // while it was never updated.
    std::string bytes;
  };

  Session(const std::string& path, bool created_file)
      : path(path),
        journal(path + "-journal"),
        wal(path + "-wal"),
        shm(path + "-shm"),
        created_file(created_file),
        db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW) {}

  // The statements that need no table.
  void PrepareControl() {
    data_version_query.emplace(db, "PRAGMA data_version");
    begin.emplace(db, "BEGIN IMMEDIATE");
    commit.emplace(db, "COMMIT");
  }

  void PrepareTables() {
    insert_category.emplace(db, InsertCategorySql().c_str());
    update_category.emplace(db, UpdateCategorySql().c_str());
    insert_item.emplace(db, InsertItemSql().c_str());
    insert_items.emplace(db, InsertItemsSql(kInsertRows).c_str());
    update_item.emplace(db, UpdateItemSql().c_str());
    select_root.emplace(db,
                        (SelectCategoriesSql().insert(0, "SELECT * FROM (") +
                         ") WHERE id=" + std::to_string(kRootCategoryId))
                            .c_str());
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
    items_empty.emplace(db, "SELECT NOT EXISTS (SELECT 1 FROM items)");
  }

  void Begin() {
    begin->Run();
    in_transaction = true;
  }

  int64_t DataVersion() {
    data_version_query->Step();
    const int64_t v = data_version_query->Int(0);
    data_version_query->Reset();
    return v;
  }

  // What this session keeps in memory of the store, read afresh.
  void LoadState() {
    next_category = static_cast<uint32_t>(
        QueryInt(db, "SELECT coalesce(max(id),0)+1 FROM categories"));
    next_item = static_cast<uint32_t>(
        QueryInt(db, "SELECT coalesce(max(id),0)+1 FROM items"));
    LoadCategories();
  }

  void LoadCategories() {
    categories.clear();
    SqliteStatement st(db, "SELECT id, identity FROM categories");
    while (st.Step()) {
      CategoryIdentity identity{};
      const std::string_view bytes = st.Blob(1);
      std::memcpy(
          identity.data(), bytes.data(),
          bytes.size() < identity.size() ? bytes.size() : identity.size());
      categories[static_cast<uint32_t>(st.Int(0))] = identity;
    }
  }

  // Every call works inside a transaction; after a flush the next call
  // starts one. What another process committed in between is read again.
  void EnsureTransaction() {
    if (in_transaction) {
      // SQLite rolls a transaction back by itself after some errors;
      // writing on outside one would commit bits of a half-done transfer.
      if (sqlite3_get_autocommit(db.get()))
        throw StoreError("the store's transaction ended unexpectedly");
      return;
    }
    Begin();
    const int64_t version = DataVersion();
    if (version != data_version) {
      data_version = version;
      CheckOurs(db, path);
      box->Load();
      LoadState();
    }
  }

  bool CategoryExists(uint32_t id) const { return categories.count(id) != 0; }

  // The category an item's reference names, if it names one of ours.
  uint32_t LinkedCategory(const item_info& record) const {
    if (AllZero(record.category_ref, sizeof record.category_ref)) return 0;
    const auto found = categories.find(FirstWord(record.category_ref));
    if (found == categories.end() ||
        std::memcmp(found->second.data(), record.category_ref,
                    sizeof record.category_ref) != 0)
      return 0;
    return found->first;
  }

  // The pending item a record's identity names, if any.
  PendingItem* FindPending(const item_info& record) {
    const uint32_t id = FirstWord(record.identity);
    if (id < pending_base || id - pending_base >= pending.size())
      return nullptr;
    if (!AllZero(record.identity + 4, sizeof record.identity - 4))
      return nullptr;
    return &pending[id - pending_base];
  }

  // Binds pending[i] as the row-th row of an insert's VALUES.
  void BindPendingRow(SqliteStatement& st, int row, size_t i) {
    PendingItem& p = pending[i];
    const uint32_t id = pending_base + static_cast<uint32_t>(i);
    if (p.bytes.empty()) {
      // Made and never updated: a zero-filled record with its identity.
      if (!blank) {
        blank = std::make_unique<item_info>();
        std::memset(blank.get(), 0, sizeof *blank);
      }
      GiveItemIdentity(blank.get(), id);
      PackItemFields(*blank, &p.bytes);
    }
    const std::string_view bytes = p.bytes;
    const size_t fields = bytes.size() - p.sealed_size;
    const int first = row * ItemParameterCount();
    st.BindInt(first + 1, id);
    st.BindInt(first + 2, p.category);
    if (p.linked)
      st.BindInt(first + 3, p.linked);
    else
      st.BindNull(first + 3);
    BindPackedItemFields(st, bytes.substr(0, fields), bytes.substr(fields),
                         first + 4);
  }

  // Writes the items made in this transaction, kInsertRows to a statement.
  // Into an empty table they go without its indexes, which flush_to_disk
  // builds once afterwards.
  void WritePending() {
    if (pending.empty()) return;
    items_empty->Step();
    const bool bulk = items_empty->Int(0) != 0;
    items_empty->Reset();
    if (bulk) DropItemIndexes(db);
    for (size_t i = 0; i < pending.size();) {
      const bool many = pending.size() - i >= kInsertRows;
      SqliteStatement& st = many ? *insert_items : *insert_item;
      const size_t n = many ? kInsertRows : 1;
      for (size_t row = 0; row < n; ++row)
        BindPendingRow(st, static_cast<int>(row), i + row);
      st.Run();
      // Written: their memory can serve SQLite's cache, which grows now.
      for (size_t row = 0; row < n; ++row)
        std::string().swap(pending[i + row].bytes);
      i += n;
    }
    std::vector<PendingItem>().swap(pending);
  }

  int32_t AddCategory(uint32_t parent, category_info* fresh) {
    if (!CategoryExists(parent)) return -1;
    const uint32_t id = next_category++;
    GiveCategoryIdentity(fresh, id);
    insert_category->BindInt(1, fresh->id);
    insert_category->BindInt(2, parent);
    BindCategoryFields(*insert_category, *fresh);
    insert_category->Run();
    CategoryIdentity identity;
    std::memcpy(identity.data(), fresh->identity, identity.size());
    categories[id] = identity;
    return 0;
  }

  int32_t UpdateCategory(const category_info& record) {
    update_category->BindInt(1, record.id);
    BindCategoryFields(*update_category, record);
    update_category->Run();
    return sqlite3_changes(db.get()) == 1 ? 0 : -1;
  }

  int32_t UpdateItem(const item_info& record) {
    const uint32_t secret =
        KeptTextBytes(record.password_length, sizeof record.password);
    const std::string_view clear(record.password, secret);
    const size_t sealed_size = secret ? PasswordBox::SealedSize(secret) : 0;
    const uint32_t linked = LinkedCategory(record);

    if (PendingItem* p = FindPending(record)) {
      // The row and its sealed password in one buffer, sealed in place.
      const size_t packed = PackItemFields(record, &p->bytes, sealed_size);
      if (secret) box->SealInto(clear, &p->bytes[packed]);
      p->sealed_size = static_cast<uint32_t>(sealed_size);
      p->linked = linked;
      return 0;
    }
    std::string sealed;
    if (secret) sealed = box->Seal(clear);
    // An item already in the table: rewrite its row.
    SqliteStatement& st = *update_item;
    PackItemFields(record, &scratch);
    st.BindInt(1, FirstWord(record.identity));
    if (linked)
      st.BindInt(3, linked);
    else
      st.BindNull(3);
    BindPackedItemFields(st, scratch, sealed);
    st.Run();
    return sqlite3_changes(db.get()) == 1 ? 0 : -1;
  }

  std::string path, journal, wal, shm;
  bool created_file;
  bool committed = false;
  bool needs_wal = false;
  bool in_transaction = false;
  bool failed = false;
  SqliteDb db;
  std::optional<PasswordBox> box;
  std::optional<SqliteStatement> insert_category, update_category, insert_item,
      insert_items, update_item, select_root, delete_items, delete_categories,
      drop_dangling_links, items_empty, data_version_query, begin, commit;
  int64_t data_version = 0;
  uint32_t next_category = 0;
  uint32_t next_item = 0;
  std::unordered_map<uint32_t, CategoryIdentity> categories;
  std::vector<PendingItem> pending;
  uint32_t pending_base = 0;  // the id of pending[0]
  std::string scratch;
  std::unique_ptr<item_info> blank;
};

SqliteStore::SqliteStore(int busy_timeout_ms)
    : m_busyTimeoutMs(busy_timeout_ms) {}
SqliteStore::~SqliteStore() { uninit(); }

void SqliteStore::Open(const std::string& path) {
  // Look before anything is made beside it: a device or FIFO as the store
  // would get its journal and key file created next to it.
  bool created = false;
  struct stat info;
  for (int attempt = 0;; ++attempt) {
    if (::lstat(path.c_str(), &info) == 0) {
      CheckStoreFile(path, info);
      break;
    }
    if (errno != ENOENT)
      throw StoreError("cannot reach the store location " + path + ": " +
                       std::strerror(errno));
    // Made by us so it starts with mode 0600, whatever the umask.
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Made by someone else since the look: look again, once.
      if (errno == EEXIST && attempt == 0) continue;
      if (errno == ENOSPC || errno == EDQUOT)
        throw StoreError("the disk is full: cannot create the store " + path);
      throw StoreError("cannot create the store " + path + ": " +
                       std::strerror(errno));
    }
    const bool ok = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &info) == 0;
    ::close(fd);
    created = true;
    if (!ok) {
      ::unlink(path.c_str());
      throw StoreError("cannot create the store " + path);
    }
    break;
  }
  try {
    m_session = std::make_unique<Session>(path, created);
    Session& s = *m_session;
    for (const std::string* side : {&s.journal, &s.wal, &s.shm}) {
      struct stat side_info;
      if (::lstat(side->c_str(), &side_info) == 0)
        CheckStoreFile(*side, side_info);
    }
    sqlite3_busy_timeout(s.db.get(), m_busyTimeoutMs);
    // The key is read before the write lock is taken, so a bad key file is
    // refused without holding up other writers.
    s.box.emplace(PasswordBox::KeyPathFor(path));
    // Look before writing anything: a file that is not a database fails
    // here, and so does another program's database.
    s.db.Exec("PRAGMA synchronous=FULL");
    // Stores run with a write-ahead log; a new one switches to it after its
    // first commit, since the switch writes a header into the file, which
    // an unflushed session must not leave behind. The log only makes
    // commits faster: a failed switch leaves the store as good.
    if (CheckOurs(s.db, path)) {
      SwitchToWriteAheadLog(s.db.get(), m_busyTimeoutMs);
    } else {
      s.needs_wal = true;
      // Larger pages: fewer of them to split and write for a store filled
      // in one go (the size is fixed when the first page is written).
      s.db.Exec("PRAGMA page_size=16384");
    }
    // An 8 MB page cache, set after the page size, which it is counted in.
    s.db.Exec("PRAGMA cache_size=-8192");
    s.PrepareControl();
    s.Begin();
    // Now that nobody else can write, look again: the file must still be
    // the one checked, and the schema is made inside the transaction, so
    // an unflushed new store leaves nothing behind.
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != info.st_dev ||
        now.st_ino != info.st_ino)
      throw StoreError("the store " + path + " was replaced while opening it");
    if (!CheckOurs(s.db, path)) CreateStoreSchema(s.db);
    s.PrepareTables();
    s.box->Load();
    s.LoadState();
    s.data_version = s.DataVersion();

    SqliteStatement any(
        s.db, "SELECT password FROM items WHERE password IS NOT NULL LIMIT 1");
    if (any.Step()) {
      if (!s.box->has_key())
        throw StoreError(
            "the key file " + s.box->key_path() +
            (s.box->empty_key_file() ? " is empty" : " is missing") +
            ": the store's passwords cannot be read");
      if (!s.box->Opens(any.Blob(0)))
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
    if (length == 0) throw StoreError("the store location is empty");
    const std::string path(location, length);
    // The file calls below stop at a NUL; the store and its key file must
    // not end up at another name than the one given.
    if (path.find('\0') != std::string::npos)
      throw StoreError("the store location holds a NUL byte");
    Open(path);
    return 0;
  } catch (const std::exception& e) {
    m_error = e.what();
    return -1;
  }
}

template <typename Work>
int32_t SqliteStore::Guarded(Work&& work) {
  if (!m_session) throw StoreError("the store is not open: " + m_error);
  Session& s = *m_session;
  if (s.failed)
    throw StoreError("the store stopped after an error: " + m_error);
  try {
    s.EnsureTransaction();
    const int32_t result = work(s);
    if (s.in_transaction && sqlite3_get_autocommit(s.db.get()))
      throw StoreError("the store's transaction ended unexpectedly");
    return result;
  } catch (const std::exception& e) {
    s.failed = true;
    if (m_error.empty()) m_error = e.what();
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
    s.WritePending();
    s.delete_items->BindInt(1, category_id);
    s.delete_items->Run();
    s.delete_categories->BindInt(1, category_id);
    s.delete_categories->Run();
    s.drop_dangling_links->Run();
    s.LoadCategories();
    return 0;
  });
}

int32_t SqliteStore::add_category_to_category(uint32_t parent_id,
                                              category_info* fresh) {
  return Guarded([parent_id, fresh](Session& s) {
    return s.AddCategory(parent_id, fresh);
  });
}

int32_t SqliteStore::update_category_info(category_info* record) {
  return Guarded([record](Session& s) { return s.UpdateCategory(*record); });
}

int32_t SqliteStore::add_item_to_category(uint32_t category_id,
                                          item_info* fresh) {
  return Guarded([category_id, fresh](Session& s) {
    if (!s.CategoryExists(category_id)) return -1;
    const uint32_t id = s.next_item++;
    if (s.pending.empty()) s.pending_base = id;
    s.pending.push_back({category_id, 0, 0, {}});
    GiveItemIdentity(fresh, id);
    return 0;
  });
}

int32_t SqliteStore::update_item_info(item_info* record) {
  return Guarded([record](Session& s) { return s.UpdateItem(*record); });
}

int32_t SqliteStore::create_default_content() {
  return Guarded([](Session& s) {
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
  return Guarded([this](Session& s) {
    s.WritePending();
    EnsureItemIndexes(s.db);
    s.commit->Run();
    // Committed: nothing below may turn that into a failure.
    s.in_transaction = false;
    s.committed = true;
    s.box->KeepCreatedKey();
    if (s.needs_wal) {
      s.needs_wal = false;
      SwitchToWriteAheadLog(s.db.get(), m_busyTimeoutMs);
    }
    return 0;
  });
}

int32_t SqliteStore::uninit() {
  // The session leaves the store first, and nothing below allocates: an
  // uninit that threw would leave a session open for the transfer's error
  // path to write into.
  std::unique_ptr<Session> s = std::move(m_session);
  if (!s) return 0;
  // A key file made in this session that no commit holds passwords under
  // goes while the write lock is still held: once it is released, another
  // writer could read that key and seal with it.
  if (s->box) s->box->RemoveCreatedKey();
  // Whatever was not flushed goes; a failed rollback still leaves the
  // changes out of the file, since closing abandons the transaction.
  if (!sqlite3_get_autocommit(s->db.get()))
    sqlite3_exec(s->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  const bool drop_file = s->created_file && !s->committed;
  std::string path = std::move(s->path), journal = std::move(s->journal),
              wal = std::move(s->wal), shm = std::move(s->shm);
  s.reset();
  // A store made by this session and never flushed leaves no file behind.
  if (drop_file) {
    ::unlink(path.c_str());
    ::unlink(journal.c_str());
    ::unlink(wal.c_str());
    ::unlink(shm.c_str());
  }
  return 0;
}

}  // namespace vantry
