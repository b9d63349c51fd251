// A store as it was before the transfer's call, to tell the user afterwards
// only what was checked, and the backup run makes of it from that moment.
#ifndef VANTRY_TOOLS_STORE_SNAPSHOT_H_
#define VANTRY_TOOLS_STORE_SNAPSHOT_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace vantry {

class SqliteDb;

// A store's file and key file as they were at one moment, to tell
// afterwards whether anything changed. For a store of ours a connection is
// kept open between the two looks: its data version changes with any commit
// by anyone (the connection itself never writes or holds a transaction).
class StoreSnapshot {
 public:
  explicit StoreSnapshot(const std::string& path);
  ~StoreSnapshot();
  StoreSnapshot(const StoreSnapshot&) = delete;
  StoreSnapshot& operator=(const StoreSnapshot&) = delete;

  enum class Change { kUnchanged, kChanged, kUnknown };
  // Whether the store and its key file are as they were (a store that was
  // absent is still absent, with no key file); kUnknown when it cannot be
  // told.
  Change Compare() const;
  bool existed() const { return m_file.exists; }
  // Closes the connection. Do so before this process opens and closes the
  // store's file by itself: closing any descriptor of a file drops every
  // POSIX lock the process holds on it, SQLite's too.
  void Release();
  // The open connection for a store of ours that can be written; null
  // otherwise.
  SqliteDb* db() const { return m_db.get(); }

 private:
  struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
  };
  static FileId IdOf(const std::string& path);
  int64_t DataVersion() const;

  std::string m_path, m_key_path;
  FileId m_file, m_key, m_wal;
  std::unique_ptr<SqliteDb> m_db;
  int64_t m_version = -1;
};

// Saves the store as backup_path with SQLite's online backup: written to a
// temporary file of mode 0600 in the same folder, synced, then renamed over
// an older backup. Returns an empty text, or why it failed (nothing is left
// behind then). With done, copies in steps and stores there the part of
// the pages copied so far, for another thread to show.
std::string BackUpStore(SqliteDb& source, const std::string& backup_path,
                        std::atomic<double>* done = nullptr);

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_SNAPSHOT_H_
