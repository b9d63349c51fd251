#include "tools/store_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "tools/leftover_files.h"
#include "tools/store_check.h"
#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_files.h"

namespace vantry {

StoreSnapshot::FileId StoreSnapshot::IdOf(const std::string& path) {
  FileId id;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.dev = info.st_dev;
    id.ino = info.st_ino;
    id.size = info.st_size;
    id.mtime = info.st_mtim;
  }
  return id;
}

StoreSnapshot::StoreSnapshot(const std::string& path)
    : m_path(path), m_key_path(PasswordBox::KeyPathFor(path)) {
  m_file = IdOf(m_path);
  m_key = IdOf(m_key_path);
  m_wal = IdOf(m_path + "-wal");
  const StoreLook look = LookAtStore(path);
  if (look.kind != StoreKind::kOurs || !look.refusal.empty() ||
      !WriteProblem(path).empty())
    return;
  try {
    m_db = OpenForLooking(path);
    // A connection that could open the file only for reading sees a new
    // data version at every read: it cannot tell a commit.
    if (sqlite3_db_readonly(m_db->get(), "main") != 0)
      m_db.reset();
    else
      m_version = DataVersion();
  } catch (const StoreError&) {
    m_db.reset();
  }
}

StoreSnapshot::~StoreSnapshot() = default;

void StoreSnapshot::Release() { m_db.reset(); }

int64_t StoreSnapshot::DataVersion() const {
  SqliteStatement st(*m_db, "PRAGMA data_version");
  return st.Step() ? st.Int(0) : 0;
}

StoreSnapshot::Change StoreSnapshot::Compare() const {
  const FileId file = IdOf(m_path), key = IdOf(m_key_path);
  if (file.exists != m_file.exists || key.exists != m_key.exists)
    return Change::kChanged;
  if (key.exists &&
      (key.dev != m_key.dev || key.ino != m_key.ino || key.size != m_key.size))
    return Change::kChanged;
  if (!m_file.exists) return Change::kUnchanged;
  if (file.dev != m_file.dev || file.ino != m_file.ino) return Change::kChanged;
  // Without a connection of ours (an empty file the store would adopt, a
  // store it could only read) the file and its log must be as they were.
  const auto same = [](const FileId& a, const FileId& b) {
    return a.exists == b.exists && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
  };
  if (!m_db)
    return same(file, m_file) && same(IdOf(m_path + "-wal"), m_wal)
               ? Change::kUnchanged
               : Change::kChanged;
  try {
    return DataVersion() == m_version ? Change::kUnchanged : Change::kChanged;
  } catch (const StoreError&) {
    return Change::kUnknown;
  }
}

std::string BackUpStore(SqliteDb& source, const std::string& backup_path,
                        std::atomic<double>* done) {
  std::string temp = backup_path + ".XXXXXX";
  const int fd = MakeOwnTemporaryFile(&temp);  // mode 0600
  if (fd < 0)
    return "cannot make " + Printable(temp) + ": " + std::strerror(errno);
  RemoveDatabaseOnInterrupt(temp);
  std::string error;
  {
    sqlite3* dest = nullptr;
    if (sqlite3_open_v2(LiteralFileName(temp).c_str(), &dest,
                        SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      error = dest ? sqlite3_errmsg(dest) : "cannot open";
    } else if (!HardenConnection(dest) ||
               // No journal or log beside the copy: another user could
               // have put one of their own there by its name.
               sqlite3_exec(dest, "PRAGMA journal_mode=MEMORY", nullptr,
                            nullptr, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(dest);
    } else {
      sqlite3_backup* b =
          sqlite3_backup_init(dest, "main", source.get(), "main");
      if (!b) {
        error = sqlite3_errmsg(dest);
      } else {
        int rc;
        do {
          rc = sqlite3_backup_step(b, done ? 1024 : -1);
          if (done && sqlite3_backup_pagecount(b) > 0)
            done->store(1.0 - static_cast<double>(sqlite3_backup_remaining(b)) /
                                  sqlite3_backup_pagecount(b));
        } while (rc == SQLITE_OK);
        sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
      }
    }
    if (sqlite3_close(dest) != SQLITE_OK && error.empty())
      error = "cannot close the backup";
  }
  // A copy of a store with a write-ahead log says so in its header, and
  // SQLite would open a log beside it by that; the copy holds every page
  // itself, so it is marked a store without one (what PRAGMA
  // journal_mode=DELETE writes, without opening a log first).
  static const unsigned char kRollbackMode[2] = {1, 1};
  if (error.empty() && ::pwrite(fd, kRollbackMode, 2, 18) != 2)
    error = std::strerror(errno);
  if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
  ::close(fd);
  if (error.empty() && ::rename(temp.c_str(), backup_path.c_str()) != 0)
    error = std::strerror(errno);
  KeepDatabaseOnInterrupt(temp);
  if (!error.empty()) {
    ::unlink(temp.c_str());
    for (const std::string& side : SideFilesOf(temp)) ::unlink(side.c_str());
    return "cannot save " + Printable(backup_path) + ": " + error;
  }
  return {};
}

}  // namespace vantry
