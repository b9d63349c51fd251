#include "tools/store_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/cli.h"
#include "vantry_manage/file_descriptor.h"
#include "vantry_manage/password_box.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_files.h"
#include "vantry_manage/store_reader.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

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

std::unique_ptr<SqliteDb> OpenForLooking(const std::string& path,
                                         bool read_only) {
  return OpenStoreForReading(path, read_only);
}

StoreLook LookAtStore(const std::string& path) {
  StoreLook look;
  try {
    // Where the store would refuse to be, before anything else is told.
    CheckPathLength(path);
    CheckStoreFolder(path);
  } catch (const StoreError& e) {
    look.kind = StoreKind::kRefused;
    look.reason = Printable(e.what());
    return look;
  }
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
  // The usual connection makes its shared-memory file beside the store;
  // where that fails (a full disk, say) a read-only one can still look.
  bool read_only = !look.refusal.empty() || !WriteProblem(path).empty();
  for (int pass = 0;; ++pass) {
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
    const StoreHeader kind = ReadStoreHeader(header, static_cast<size_t>(got));
    if (kind == StoreHeader::kForeign) {
      look.kind = StoreKind::kForeign;
      return look;
    }
    // A writer killed in its transaction leaves half of it in the file (a
    // new store's first page, the header, may still be all zeros): what
    // the file is shows once its journal is rolled back, which the first
    // read of a connection that can write does.
    if (pass == 0 && look.refusal.empty() && HasUnfinishedJournal(path)) {
      try {
        OpenForLooking(path, read_only);
      } catch (const StoreError& e) {
        if (e.kind() == StoreErrorKind::kFileRule ||
            e.kind() == StoreErrorKind::kReadOnly) {
          look.kind = StoreKind::kRefused;
          look.reason = Printable(e.what());
          return look;
        }
      }
      if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        look.kind = StoreKind::kUnreadable;
        look.reason = "it changed while it was looked at";
        return look;
      }
      continue;
    }
    if (kind == StoreHeader::kNotDatabase) {
      look.kind = StoreKind::kNotDatabase;
      return look;
    }
    break;
  }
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
          look.version = One(*db, "PRAGMA user_version");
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
      // The store's own refusal stands, whichever way the file is opened.
      if (e.kind() == StoreErrorKind::kFileRule ||
          (read_only && e.kind() == StoreErrorKind::kReadOnly)) {
        look.kind = StoreKind::kRefused;
        look.reason = Printable(e.what());
        return look;
      }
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
      return UnknownVersionText(p, look.version);
    case StoreKind::kUnreadable:
      return p + " cannot be read: " + look.reason;
    case StoreKind::kRefused:
      return look.reason;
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
    CheckStoreFolder(path);
    SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    HoldCheckpoints(db);
    ClaimSideFiles(db);
    // Taking the write lock and letting it go at once writes nothing.
    db.Exec("BEGIN IMMEDIATE");
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    ConfirmSideFiles(db);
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

}  // namespace vantry
