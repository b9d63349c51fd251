#include "vantry_manage/sqlite_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/sqlite_session.h"
#include "vantry_manage/store_files.h"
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

}  // namespace

SqliteStore::SqliteStore(int busy_timeout_ms)
    : m_busyTimeoutMs(busy_timeout_ms) {}
SqliteStore::~SqliteStore() { uninit(); }

void SqliteStore::Open(const std::string& path) {
  CheckPathLength(path);
  CheckStoreFolder(path);
  struct stat info;
  const bool created = LookOrCreateStoreFile(path, &info);
  try {
    m_session = std::make_unique<SqliteSession>(path, created);
    SqliteSession& s = *m_session;
    s.file_dev = info.st_dev;
    s.file_ino = info.st_ino;
    // Nothing read through a side file is folded into the store before
    // ConfirmSideFiles has seen it is ours.
    HoldCheckpoints(s.db);
    ClaimSideFiles(s.db);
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
    if (IsOurDatabase(s.db, path)) {
      SwitchToWriteAheadLog(s.db.get(), m_busyTimeoutMs);
    } else {
      s.needs_wal = true;
      // Larger pages: fewer of them to split and write for a store filled
      // in one go (the size is fixed when the first page is written).
      s.db.Exec("PRAGMA page_size=16384");
    }
    // A 2 MB page cache, set after the page size, which it is counted in.
    // The flush appends in rowid order and reads the table once per index,
    // which a larger cache does not make faster; its memory comes on top of
    // the pending rows' as the flush starts.
    s.db.Exec("PRAGMA cache_size=-2048");
    s.PrepareControl();
    s.Begin();
    // Now that nobody else can write, look again: the file must still be
    // the one checked, and the schema is made inside the transaction, so
    // an unflushed new store leaves nothing behind.
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != info.st_dev ||
        now.st_ino != info.st_ino)
      throw StoreError(StoreErrorKind::kFileRule,
                       "the store " + path + " was replaced while opening it");
    ConfirmSideFiles(s.db);
    if (!IsOurDatabase(s.db, path)) CreateStoreSchema(s.db);
    s.PrepareTables();
    s.box->Load();
    s.LoadState();
    s.data_version = s.DataVersion();
    if (const auto sealed = FirstSealedPassword(s.db)) {
      s.box->RequireKey();
      s.box->RequireOpens(*sealed);
    }
  } catch (...) {
    if (m_session) ReleaseCheckpointsIfOurs(m_session->db);
    m_session.reset();
    if (created) ::unlink(path.c_str());
    throw;
  }
}

int32_t SqliteStore::init(const char* location, uint32_t length) {
  uninit();
  m_error.clear();
  m_errorKind = StoreErrorKind::kNone;
  try {
    if (length == 0)
      throw StoreError(StoreErrorKind::kFileRule,
                       "the store location is empty");
    const std::string path(location, length);
    // The file calls below stop at a NUL; the store and its key file must
    // not end up at another name than the one given.
    if (path.find('\0') != std::string::npos)
      throw StoreError(StoreErrorKind::kFileRule,
                       "the store location holds a NUL byte");
    Open(path);
    return 0;
  } catch (const std::exception& e) {
    Note(e);
    return -1;
  }
}

void SqliteStore::Note(const std::exception& e) {
  if (!m_error.empty()) return;
  m_error = e.what();
  const auto* store_error = dynamic_cast<const StoreError*>(&e);
  m_errorKind = store_error ? store_error->kind() : StoreErrorKind::kOther;
}

template <typename Work>
int32_t SqliteStore::Guarded(Work&& work) {
  if (!m_session) throw StoreError("the store is not open: " + m_error);
  SqliteSession& s = *m_session;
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
    Note(e);
    throw;
  }
}

int32_t SqliteStore::get_root_info(category_info* root) {
  try {
    return Guarded([root](SqliteSession& s) {
      s.ReadRoot(root);
      return 0;
    });
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t SqliteStore::delete_content(uint32_t category_id) {
  return Guarded([category_id](SqliteSession& s) {
    s.DeleteContent(category_id);
    return 0;
  });
}

int32_t SqliteStore::add_category_to_category(uint32_t parent_id,
                                              category_info* fresh) {
  return Guarded([parent_id, fresh](SqliteSession& s) {
    return s.AddCategory(parent_id, fresh);
  });
}

int32_t SqliteStore::update_category_info(category_info* record) {
  return Guarded(
      [record](SqliteSession& s) { return s.UpdateCategory(*record); });
}

int32_t SqliteStore::add_item_to_category(uint32_t category_id,
                                          item_info* fresh) {
  return Guarded([category_id, fresh](SqliteSession& s) {
    return s.AddItem(category_id, fresh);
  });
}

int32_t SqliteStore::update_item_info(item_info* record) {
  return Guarded([record](SqliteSession& s) { return s.UpdateItem(*record); });
}

int32_t SqliteStore::create_default_content() {
  return Guarded([](SqliteSession& s) {
    category_info root;
    s.ReadRoot(&root);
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
  return Guarded([this](SqliteSession& s) {
    s.Flush(m_busyTimeoutMs);
    return 0;
  });
}

int32_t SqliteStore::uninit() {
  // The session leaves the store first, and nothing below allocates: an
  // uninit that threw would leave a session open for the transfer's error
  // path to write into.
  std::unique_ptr<SqliteSession> s = std::move(m_session);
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
  const std::string path = std::move(s->path);
  const std::array<std::string, 3> side_files = std::move(s->side_files);
  s.reset();
  // A store made by this session and never flushed leaves no file behind.
  if (drop_file) {
    ::unlink(path.c_str());
    for (const std::string& side : side_files) ::unlink(side.c_str());
  }
  return 0;
}

}  // namespace vantry
