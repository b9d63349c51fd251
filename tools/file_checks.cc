#include "tools/file_checks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "vantry_manage/file_descriptor.h"
#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_files.h"
#include "vantry_manage/store_reader.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

// Read-write without CREATE, as the store reader opens stores, but
// query_only: the connection can recover what a killed writer left, yet
// never writes content. read_only: it cannot write at all, not even fold
// a write-ahead log into the file.
std::unique_ptr<SqliteDb> OpenForLooking(const std::string& path,
                                         bool read_only = false) {
  auto db = read_only ? std::make_unique<SqliteDb>(ReadOnlyUri(path),
                                                   SQLITE_OPEN_READONLY |
                                                       SQLITE_OPEN_URI |
                                                       SQLITE_OPEN_NOFOLLOW)
                      : std::make_unique<SqliteDb>(
                            path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
  sqlite3_busy_timeout(db->get(), kStoreBusyTimeoutMs);
  db->Exec("PRAGMA query_only=1");
  return db;
}

// The store's own rule on its file and the ones SQLite keeps beside it.
std::string StoreFileRefusal(const std::string& path, const struct stat& info) {
  try {
    CheckStoreFile(path, info);
    CheckSideFiles(path);
  } catch (const StoreError& e) {
    return Printable(e.what());
  }
  return {};
}

int64_t One(SqliteDb& db, const char* sql) {
  SqliteStatement st(db, sql);
  return st.Step() ? st.Int(0) : 0;
}

}  // namespace

OldFileLook LookAtOldFile(const std::string& path) {
  OldFileLook look;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      look.state = OldFileState::kMissing;
    } else {
      look.state = OldFileState::kUnreadable;
      look.reason = std::strerror(errno);
    }
    return look;
  }
  if (S_ISDIR(info.st_mode)) {
    look.state = OldFileState::kDirectory;
    return look;
  }
  if (!S_ISREG(info.st_mode)) {
    look.state = OldFileState::kNotRegular;
    return look;
  }
  const FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    look.state = OldFileState::kUnreadable;
    look.reason = std::strerror(errno);
    return look;
  }
  // The transfer takes the same lock, and fails while another holds it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      look.state = OldFileState::kHeld;
    } else {
      look.state = OldFileState::kUnreadable;
      look.reason = std::strerror(errno);
    }
  }
  return look;
}

std::string OldFileMessage(const std::string& path, const OldFileLook& look) {
  const std::string p = Printable(path);
  switch (look.state) {
    case OldFileState::kFine:
      return {};
    case OldFileState::kMissing:
      return p + ": no such file";
    case OldFileState::kDirectory:
      return p + " is a directory, not an old history file";
    case OldFileState::kNotRegular:
      return p + " is not a regular file, so not an old history file";
    case OldFileState::kUnreadable:
      return p + " cannot be read: " + look.reason;
    case OldFileState::kHeld:
      return p + " is held open by another process";
  }
  return {};
}

StoreLook LookAtStore(const std::string& path) {
  StoreLook look;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOTDIR) {
      look.kind = StoreKind::kFolderNotDir;
      return look;
    }
    if (errno != ENOENT) {
      look.kind = StoreKind::kUnreadable;
      look.reason = std::strerror(errno);
      return look;
    }
    struct stat folder;
    if (::stat(FolderOf(path).c_str(), &folder) != 0)
      look.kind = errno == ENOTDIR ? StoreKind::kFolderNotDir
                                   : StoreKind::kFolderMissing;
    else if (!S_ISDIR(folder.st_mode))
      look.kind = StoreKind::kFolderNotDir;
    return look;  // kAbsent
  }
  if (S_ISDIR(info.st_mode)) {
    look.kind = StoreKind::kDirectory;
    return look;
  }
  if (S_ISLNK(info.st_mode)) {
    // The store opens its file without following a link.
    look.kind = StoreKind::kNotRegular;
    look.reason = "a symbolic link";
    return look;
  }
  if (!S_ISREG(info.st_mode)) {
    look.kind = StoreKind::kNotRegular;
    return look;
  }
  look.refusal = StoreFileRefusal(path, info);
  if (info.st_size == 0) {
    look.kind = StoreKind::kEmpty;
    return look;
  }
  unsigned char header[kStoreHeaderBytes];
  ssize_t got;
  {
    const FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
      look.kind = StoreKind::kUnreadable;
      look.reason = std::strerror(errno);
      return look;
    }
    got = ::pread(fd.get(), header, sizeof header, 0);
    if (got < 0) {
      look.kind = StoreKind::kUnreadable;
      look.reason = std::strerror(errno);
      return look;
    }
  }
  switch (ReadStoreHeader(header, static_cast<size_t>(got))) {
    case StoreHeader::kNotDatabase:
      look.kind = StoreKind::kNotDatabase;
      return look;
    case StoreHeader::kForeign:
      look.kind = StoreKind::kForeign;
      return look;
    case StoreHeader::kUnmarked:
    case StoreHeader::kOurs:
      break;
  }
  // The usual connection makes its shared-memory file beside the store;
  // where that fails (a full disk, say) a read-only one can still look.
  bool read_only = !look.refusal.empty() || !WriteProblem(path).empty();
  for (;;) {
    try {
      auto db = OpenForLooking(path, read_only);
      switch (MarkOf(*db)) {
        case DatabaseMark::kEmpty:
          look.kind = StoreKind::kEmpty;
          return look;
        case DatabaseMark::kForeign:
          look.kind = StoreKind::kForeign;
          return look;
        case DatabaseMark::kUnknownVersion:
          look.kind = StoreKind::kUnknownVersion;
          return look;
        case DatabaseMark::kOurs:
          break;
      }
      look.kind = StoreKind::kOurs;
      look.items =
          static_cast<uint64_t>(One(*db, "SELECT count(*) FROM items"));
      look.has_passwords = FirstSealedPassword(*db).has_value();
      return look;
    } catch (const StoreError& e) {
      // A busy store is read again by the caller, never as an immutable file.
      if (!read_only && e.kind() != StoreErrorKind::kBusy) {
        read_only = true;
        continue;
      }
      look.kind = StoreKind::kUnreadable;
      look.reason = e.what();
      return look;
    }
  }
}

std::string StoreMessage(const std::string& path, const StoreLook& look) {
  const std::string p = Printable(path);
  const std::string not_a_store = p + " is not a history store (";
  switch (look.kind) {
    case StoreKind::kAbsent:
    case StoreKind::kEmpty:
    case StoreKind::kOurs:
      return {};
    case StoreKind::kFolderMissing:
      return "the folder " + Printable(FolderOf(path)) +
             " does not exist, so the store " + p + " cannot be made there";
    case StoreKind::kFolderNotDir:
      return "the path of " + p + " runs through a file, not a folder";
    case StoreKind::kDirectory:
      return not_a_store + "it is a directory)";
    case StoreKind::kNotRegular:
      // A link may well name a history store: say what is wrong with it,
      // in the store's words.
      if (!look.reason.empty())
        return "the store location " + p + " is " + look.reason +
               "; it must be a regular file";
      return not_a_store + "it is not a regular file)";
    case StoreKind::kNotDatabase:
      return not_a_store + "it is not a database)";
    case StoreKind::kForeign:
      return not_a_store + "it is another program's database)";
    case StoreKind::kUnknownVersion:
      // Ours, but newer or older: as the store words it.
      return p + " is a history store of an unknown layout version";
    case StoreKind::kUnreadable:
      return p + " cannot be read: " + look.reason;
  }
  return {};
}

std::string KeyProblem(const std::string& store_path, bool has_passwords) {
  try {
    // The store's own checks of the file, made as the store makes them.
    const PasswordBox box(PasswordBox::KeyPathFor(store_path));
    if (!has_passwords) return {};
    box.RequireKey();
    auto db = OpenForLooking(store_path, !WriteProblem(store_path).empty());
    if (const auto sealed = FirstSealedPassword(*db)) box.RequireOpens(*sealed);
  } catch (const StoreError& e) {
    return Printable(e.what());
  }
  return {};
}

bool StoreIsBusy(const std::string& path) {
  try {
    SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    // Taking the write lock and letting it go at once writes nothing.
    db.Exec("BEGIN IMMEDIATE");
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  } catch (const StoreError& e) {
    return e.kind() == StoreErrorKind::kBusy;
  }
}

int64_t FreeBytesIn(const std::string& folder) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

std::string FolderName(const std::string& folder) {
  return folder == "." ? "the current folder"
                       : "the folder " + Printable(folder);
}

std::string WriteProblem(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string p = Printable(path);
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    return "the store " + p + " cannot be written: " + FolderName(folder) +
           " is on a read-only file system";
  // The store writes its journal beside the file, so it needs the folder too.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "cannot write in " + FolderName(folder) + ", where the store " + p +
           " and its journal go: " + std::strerror(errno);
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
    return "cannot write to the store " + p + ": " + std::strerror(errno);
  return {};
}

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
  return One(*m_db, "PRAGMA data_version");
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

std::string BackUpStore(SqliteDb& source, const std::string& backup_path) {
  std::string temp = backup_path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0)
    return "cannot make " + Printable(temp) + ": " + std::strerror(errno);
  RemoveDatabaseOnInterrupt(temp);
  std::string error;
  {
    sqlite3* dest = nullptr;
    if (sqlite3_open_v2(LiteralFileName(temp).c_str(), &dest,
                        SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      error = dest ? sqlite3_errmsg(dest) : "cannot open";
    } else {
      sqlite3_backup* b =
          sqlite3_backup_init(dest, "main", source.get(), "main");
      if (!b) {
        error = sqlite3_errmsg(dest);
      } else {
        const int rc = sqlite3_backup_step(b, -1);
        sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
      }
      // A backup of a store with a write-ahead log is one too; fold the log
      // in so the backup is one file.
      if (error.empty() && sqlite3_exec(dest, "PRAGMA journal_mode=DELETE",
                                        nullptr, nullptr, nullptr) != SQLITE_OK)
        error = sqlite3_errmsg(dest);
    }
    if (sqlite3_close(dest) != SQLITE_OK && error.empty())
      error = "cannot close the backup";
  }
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
