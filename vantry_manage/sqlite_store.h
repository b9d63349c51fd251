// The history store on SQLite: the location is the path of a database file
// (created with mode 0600), init opens it and starts one transaction that
// every later call works in, flush_to_disk commits it durably (the next
// call starts the next transaction), uninit rolls back whatever was not
// flushed. A location that is not one of our databases, or a file that is
// not safely ours, makes get_root_info fail and changes nothing on disk.
//
// Items made in a transaction stay in memory, packed, until flush_to_disk
// writes them: their later updates (the link pass sends each one again)
// then cost no database work.
#ifndef VANTRY_MANAGE_SQLITE_STORE_H_
#define VANTRY_MANAGE_SQLITE_STORE_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "store/history_store.h"
#include "store/records.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_error.h"

namespace vantry {

struct SqliteSession;

// Identities: category n carries n at offset 0 and again as the first word
// of its 24 identity bytes (the rest zero); item m carries m as the first
// word of its 28 identity bytes (the rest zero). Ids are never 0.
//
// Errors of the database below throw StoreError (the transfer catches every
// exception); after one, every call but uninit throws, so a half-done
// transaction can neither be committed nor be mixed with later writes.
// get_root_info returns -1 instead of throwing.
class SqliteStore final : public HistoryStore {
 public:
  // busy_timeout_ms: how long init waits for another process's write
  // transaction before it reports the store busy.
  explicit SqliteStore(int busy_timeout_ms = kStoreBusyTimeoutMs);
  ~SqliteStore() override;  // as uninit
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Returns 0 when the database is open, -1 otherwise (see last_error()).
  int32_t init(const char* location, uint32_t length) override;
  int32_t get_root_info(category_info* root) override;
  int32_t delete_content(uint32_t category_id) override;
  // Return -1 and give no identity when the parent is not a category.
  int32_t add_category_to_category(uint32_t parent_id,
                                   category_info* fresh) override;
  int32_t add_item_to_category(uint32_t category_id, item_info* fresh) override;
  // Return -1 when the record's identity names nothing in the store.
  int32_t update_category_info(category_info* record) override;
  int32_t update_item_info(item_info* record) override;
  int32_t create_default_content() override;
  int32_t flush_to_disk() override;
  // Never throws.
  int32_t uninit() override;

  // Why the session failed: the cause of its first failed call, kept
  // through the calls that follow (the transfer's error path, uninit) until
  // the next init; empty while all is well.
  const std::string& last_error() const { return m_error; }
  // The kind of that cause; kNone while all is well.
  StoreErrorKind last_error_kind() const { return m_errorKind; }

 private:
  template <typename Work>
  int32_t Guarded(Work&& work);
  void Open(const std::string& path);
  // Keeps e as the session's failure, unless it has one already.
  void Note(const std::exception& e);

  std::unique_ptr<SqliteSession> m_session;
  std::string m_error;
  StoreErrorKind m_errorKind = StoreErrorKind::kNone;
  int m_busyTimeoutMs;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_SQLITE_STORE_H_
