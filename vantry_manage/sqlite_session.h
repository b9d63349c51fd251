// One open session of the SQLite store: its connection and prepared
// statements, the transaction every call works in, what it keeps in memory
// of the store (the next ids, the categories' identities), and the items
// made in the transaction, which wait, packed as their rows, for the flush.
#ifndef VANTRY_MANAGE_SQLITE_SESSION_H_
#define VANTRY_MANAGE_SQLITE_SESSION_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/records.h"
#include "vantry_manage/file_descriptor.h"
#include "vantry_manage/password_box.h"
#include "vantry_manage/pending_rows.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {

// Identities: category n carries n at offset 0 and again as the first word
// of its 24 identity bytes (the rest zero); item m carries m as the first
// word of its 28 identity bytes (the rest zero).
void GiveCategoryIdentity(category_info* record, uint32_t id);
void GiveItemIdentity(item_info* record, uint32_t id);

struct SqliteSession {
  using CategoryIdentity = std::array<uint8_t, 24>;

  // An item made in this transaction: its row as the table will hold it.
  //
  // Its row holds its fields as HeldItem holds them, then its sealed
  // password; none while it was never updated.
  struct PendingItem {
    uint32_t category;
    uint32_t linked = 0;  // 0: none
    PendingRows::Place row;
    uint16_t sealed_size = 0;
    // The category reference is held: it is neither zero nor the linked
    // category's identity.
    bool reference_kept = false;
  };

  // Opens the connection to the store file at store_path (which
  // created_here says this session made).
  SqliteSession(const std::string& store_path, bool created_here);

  // The statements that need no table, and those that do (once the schema
  // is there).
  void PrepareControl();
  void PrepareTables();

  void Begin();
  int64_t DataVersion();
  // What this session keeps in memory of the store, read afresh.
  void LoadState();
  void LoadCategories();
  // Every call works inside a transaction; after a flush the next call
  // starts one. What another process committed in between is read again.
  void EnsureTransaction();

  bool CategoryExists(uint32_t id) const { return categories.count(id) != 0; }
  // The category an item's reference names, if it names one of ours; 0 if
  // not.
  uint32_t LinkedCategory(const item_info& record) const;
  // The pending item a record's identity names, if any.
  PendingItem* FindPending(const item_info& record);

  int32_t AddCategory(uint32_t parent, category_info* fresh);
  int32_t UpdateCategory(const category_info& record);
  int32_t AddItem(uint32_t category, item_info* fresh);
  int32_t UpdateItem(const item_info& record);
  // The root category as the store holds it.
  void ReadRoot(category_info* root);
  // delete_content's work: the category's items and what lies below it go
  // (the pending items are written first).
  void DeleteContent(uint32_t category_id);

  // Holds the record as p's row, then its clear password sealed
  // (sealed_size bytes; 0 for none).
  void HoldRow(PendingItem* p, const item_info& record, std::string_view clear,
               size_t sealed_size);
  // Binds pending[i] as the row-th row of an insert's VALUES, its fields
  // unpacked into fields (room for HeldItem::MostPackedSize bytes); returns
  // their size.
  size_t BindPendingRow(SqliteStatement& st, int row, size_t i, char* fields);
  // Writes the items made in this transaction. Into an empty table they go
  // without its indexes, which Flush builds once afterwards.
  void WritePending();

  // Writes the pending items, builds the item indexes and commits; then
  // (once) switches a new store to the write-ahead log, waiting
  // busy_timeout_ms for the file at most. Nothing after the commit fails.
  void Flush(int busy_timeout_ms);

  // Starts the kernel writing the store file's pages now, while the flush
  // goes on, so that the commit's sync has less left to wait for.
  void StartWriteback();

  std::string path;
  std::array<std::string, 3> side_files;  // SideFilesOf(path)
  // The store file as Open found it, and StartWriteback's descriptor of
  // the file by that name, used when it is that one. Declared before db, so
  // closed after it: closing any descriptor of the file drops the process's
  // locks on it, SQLite's too.
  dev_t file_dev = 0;
  ino_t file_ino = 0;
  enum class Writeback { kNotOpened, kUsable, kUnusable };
  Writeback writeback_state = Writeback::kNotOpened;
  FileDescriptor writeback{-1};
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
  size_t insert_rows = 1;  // the rows of insert_items
  int64_t data_version = 0;
  uint32_t next_category = 0;
  uint32_t next_item = 0;
  std::unordered_map<uint32_t, CategoryIdentity> categories;
  // A deque: no copy of the whole list as it grows.
  std::deque<PendingItem> pending;
  uint32_t pending_base = 0;  // the id of pending[0]
  PendingRows rows;
  // A row's fields held, before they go to rows; the fields of the rows an
  // insert binds, unpacked.
  std::string holding;
  std::unique_ptr<char[]> unpacked;
  std::string scratch;
  std::unique_ptr<item_info> blank;
};

// The switch to the write-ahead log needs the file to itself. It only
// makes later commits faster, so it does not wait for another process's
// reader or writer: a store left without it is as good, and the session's
// own wait for the store's lock comes once, where the store needs it.
void SwitchToWriteAheadLog(sqlite3* db, int busy_timeout_ms);

}  // namespace vantry

#endif  // VANTRY_MANAGE_SQLITE_SESSION_H_
