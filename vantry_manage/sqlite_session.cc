/*
 * Carries a transfer into the SQLite store under a write transaction, holding new items in memory
 * until Flush or DeleteContent writes them. AddItem only gives out a number and queues an entry;
 * UpdateItem fills that entry while it is queued, or rewrites the table row once it is not.
 * WritePending turns the queue into inserts, and Flush then sees to the indexes and commits. A
 * queued item's number is pending_base plus its place, so the queue must have no gaps and is
 * emptied only as a whole. The Prepare methods must run before the methods that use their
 * statements, and Begin before Flush can commit.
 */
#include "vantry_manage/sqlite_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "vantry_manage/held_item.h"
#include "vantry_manage/store_files.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

// Rows per INSERT when the pending items are written: one statement run
// per row costs more than its rows (64 rows: 2,496 parameters; fewer rows
// where SQLite takes fewer).
constexpr size_t kInsertRows = 64;
// The rows (about 5 MB of a store like the bench's) after which the flush
// has the kernel start writing what SQLite wrote of the file so far.
constexpr size_t kWritebackRows = 16384;

// Starts from the children of ?1 and walks down: with 2 under 1 and 3 under 2, asking for 1 gives
// 2 and 3. The id<>?1 test leaves out a category that is its own parent, and UNION drops ids
// already found, so a loop of parents still ends.
constexpr char kBelow[] =
    "WITH RECURSIVE below(id) AS ("
    " SELECT id FROM categories WHERE parent=?1 AND id<>?1"
    " UNION SELECT c.id FROM categories c JOIN below b ON c.parent=b.id) ";

uint32_t FirstWord(const uint8_t* bytes) {
  uint32_t w;
  // Copied because the bytes need not be aligned for a uint32_t. The byte order is the machine's
  // own, as in the functions that write identities below.
  std::memcpy(&w, bytes, 4);
  return w;
}

bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i]) return false;
  return true;
}

int64_t QueryInt(SqliteDb& db, const char* sql) {
  // Meant for a query that gives one row whatever the table holds, such as an aggregate.
  SqliteStatement st(db, sql);
  st.Step();
  return st.Int(0);
}

}  // namespace

void GiveCategoryIdentity(category_info* record, uint32_t id) {
  record->id = id;
  std::memset(record->identity, 0, sizeof record->identity);
  std::memcpy(record->identity, &id, 4);
}

void GiveItemIdentity(item_info* record, uint32_t id) {
  // The zeros after the number matter: FindPending takes an identity with anything else there for
  // one that is not queued.
  std::memset(record->identity, 0, sizeof record->identity);
  std::memcpy(record->identity, &id, 4);
}

void SwitchToWriteAheadLog(sqlite3* db, int busy_timeout_ms) {
  // With no waiting, a switch that another connection blocks gives up at once. The result is not
  // looked at, because the store keeps working in its old journal mode; the usual wait is then
  // restored.
  sqlite3_busy_timeout(db, 0);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, busy_timeout_ms);
}

// Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty store, and
// NOFOLLOW refuses a symbolic link.
SqliteSession::SqliteSession(const std::string& store_path, bool created_here)
    : path(store_path),
      side_files(SideFilesOf(store_path)),
      created_file(created_here),
      db(store_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW) {}

// These statements name no table, so they can be prepared before the layout exists. Those of
// PrepareTables cannot, as preparing them looks the tables up.
void SqliteSession::PrepareControl() {
  data_version_query.emplace(db, "PRAGMA data_version");
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not in the
  // middle of a transfer.
  begin.emplace(db, "BEGIN IMMEDIATE");
  commit.emplace(db, "COMMIT");
}

void SqliteSession::PrepareTables() {
  insert_category.emplace(db, InsertCategorySql().c_str());
  update_category.emplace(db, UpdateCategorySql().c_str());
  insert_item.emplace(db, InsertItemSql().c_str());
  // A limit of -1 only reads the current value. At 39 parameters an item, a limit of 999 gives 25
  // rows and a large one gives the full 64.
  const auto most = static_cast<size_t>(
      sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  insert_rows = std::max<size_t>(
      1,
      std::min(kInsertRows, most / static_cast<size_t>(ItemParameterCount())));
  // Its failures show the start of the one-row insert, as they did before
  // it took OR FAIL.
  insert_items.emplace(db, InsertItemsSql(insert_rows).c_str(),
                       InsertItemSql().c_str());
  update_item.emplace(db, UpdateItemSql().c_str());
  // Wrapping the select as a subquery lets the condition be added without regard to how that text
  // ends.
  select_root.emplace(db, (SelectCategoriesSql().insert(0, "SELECT * FROM (") +
                           ") WHERE id=" + std::to_string(kRootCategoryId))
                              .c_str());
  delete_items.emplace(
      db, (std::string(kBelow) +
           "DELETE FROM items WHERE category=?1 OR category IN below")
              .c_str());
  // The category ?1 itself stays. This must run after delete_items, which needs these rows to find
  // the items beneath it.
  delete_categories.emplace(
      db, (std::string(kBelow) + "DELETE FROM categories WHERE id IN below")
              .c_str());
  drop_dangling_links.emplace(
      db,
      "UPDATE items SET linked_category=NULL WHERE linked_category IS NOT "
      "NULL AND linked_category NOT IN (SELECT id FROM categories)");
  // EXISTS stops at the first row, where a count would read the whole table.
  items_empty.emplace(db, "SELECT NOT EXISTS (SELECT 1 FROM items)");
}

void SqliteSession::Begin() {
  begin->Run();
  // Set only after BEGIN has succeeded, so after a busy store the next EnsureTransaction tries
  // again.
  in_transaction = true;
}

int64_t SqliteSession::DataVersion() {
  // The value changes when another connection commits, not through this connection's own commits.
  data_version_query->Step();
  const int64_t v = data_version_query->Int(0);
  data_version_query->Reset();
  return v;
}

void SqliteSession::LoadState() {
  // An empty table gives 0 + 1, so numbers start at 1; a highest id of 41 gives 42.
  next_category = static_cast<uint32_t>(
      QueryInt(db, "SELECT coalesce(max(id),0)+1 FROM categories"));
  next_item = static_cast<uint32_t>(
      QueryInt(db, "SELECT coalesce(max(id),0)+1 FROM items"));
  LoadCategories();
}

void SqliteSession::LoadCategories() {
  categories.clear();
  SqliteStatement st(db, "SELECT id, identity FROM categories");
  while (st.Step()) {
    // Zeroed first, so a stored identity that is too short is filled up with zeros; one that is
    // too long is cut.
    CategoryIdentity identity{};
    const std::string_view bytes = st.Blob(1);
    std::memcpy(
        identity.data(), bytes.data(),
        bytes.size() < identity.size() ? bytes.size() : identity.size());
    categories[static_cast<uint32_t>(st.Int(0))] = identity;
  }
}

void SqliteSession::EnsureTransaction() {
  if (in_transaction) {
    // SQLite rolls a transaction back by itself after some errors;
    // writing on outside one would commit bits of a half-done transfer.
    if (sqlite3_get_autocommit(db.get()))
      throw StoreError("the store's transaction ended unexpectedly");
    return;
  }
  // The lock comes before the version is read: while it is held no other connection can commit, so
  // what is loaded below stays true until the commit.
  Begin();
  const int64_t version = DataVersion();
  // Another connection has committed since the last look. Without a reload, numbers it has used
  // could be given out again and removed categories would still count as present.
  if (version != data_version) {
    data_version = version;
    IsOurDatabase(db, path);
    box->Load();
    LoadState();
  }
}

uint32_t SqliteSession::LinkedCategory(const item_info& record) const {
  if (AllZero(record.category_ref, sizeof record.category_ref)) return 0;
  // The number only finds the candidate, and the whole identity must then match. A foreign
  // identity that happens to begin with a known number is thus not linked.
  const auto found = categories.find(FirstWord(record.category_ref));
  if (found == categories.end() ||
      std::memcmp(found->second.data(), record.category_ref,
                  sizeof record.category_ref) != 0)
    return 0;
  return found->first;
}

SqliteSession::PendingItem* SqliteSession::FindPending(
    const item_info& record) {
  const uint32_t id = FirstWord(record.identity);
  // The first test keeps the subtraction from wrapping below zero. With a base of 100 and three
  // items queued, 100 to 102 are found and 103 is not.
  if (id < pending_base || id - pending_base >= pending.size()) return nullptr;
  if (!AllZero(record.identity + 4, sizeof record.identity - 4)) return nullptr;
  return &pending[id - pending_base];
}

void SqliteSession::HoldRow(PendingItem* p, const item_info& record,
                            std::string_view clear, size_t sealed_size) {
  // The reference's own bytes are kept only when they name something unknown here. Otherwise
  // BindPendingRow rebuilds them from the linked category or as zeros, so p->linked must be set
  // before this call.
  const bool keep = p->linked == 0 &&
                    !AllZero(record.category_ref, sizeof record.category_ref);
  if (holding.empty()) holding.resize(HeldItem::MostSize());
  // The packed size is known only afterwards, so the record goes into a buffer of the largest size
  // first and is then copied into a space that fits.
  const size_t held = HeldItem::Hold(record, keep, &holding[0]);
  // The link pass's second update, of the same size, writes over the first.
  char* at = rows.Reserve(&p->row, static_cast<uint32_t>(held + sealed_size),
                          sealed_size != 0);
  std::memcpy(at, holding.data(), held);
  if (sealed_size) box->SealInto(clear, at + held);
  // The sealed bytes lie at the end of the row, and this size is what lets BindPendingRow find
  // where they start.
  p->sealed_size = static_cast<uint16_t>(sealed_size);
  p->reference_kept = keep;
}

size_t SqliteSession::BindPendingRow(SqliteStatement& st, int row, size_t i,
                                     char* fields) {
  const PendingItem& p = pending[i];
  // The number is not stored with a queued item; its place gives it: base 100 and i = 2 make 102.
  const uint32_t id = pending_base + static_cast<uint32_t>(i);
  uint8_t identity[sizeof(item_info::identity)] = {};
  std::memcpy(identity, &id, 4);
  const uint8_t* reference = nullptr;
  static const uint8_t kNoReference[sizeof(item_info::category_ref)] = {};
  if (!p.reference_kept) {
    reference = kNoReference;
    if (p.linked) {
      // DeleteContent writes the queue before it removes categories, so a link noted by UpdateItem
      // is normally still found.
      const auto found = categories.find(p.linked);
      if (found == categories.end())
        throw StoreError("an item's linked category is gone");
      reference = found->second.data();
    }
  }
  const char* held = rows.Bytes(p.row);
  const size_t size =
      HeldItem::Unhold(held, p.reference_kept, identity, reference, fields);
  // Parameters run on from row to row: at 39 each, row 2 follows the first 78 and its number is
  // parameter 79.
  const int first = row * ItemParameterCount();
  st.BindInt(first + 1, id);
  st.BindInt(first + 2, p.category);
  if (p.linked)
    st.BindInt(first + 3, p.linked);
  else
    st.BindNull(first + 3);
  BindPackedItemFields(
      st, std::string_view(fields, size),
      std::string_view(held + p.row.size - p.sealed_size, p.sealed_size),
      first + 4);
  return size;
}

void SqliteSession::WritePending() {
  if (pending.empty()) return;
  items_empty->Step();
  // Into an empty table the rows go without index upkeep, and Flush has the indexes made again
  // before it commits.
  const bool bulk = items_empty->Int(0) != 0;
  // The query has stopped on a row, and SQLite refuses to drop an index while a read is still
  // open.
  items_empty->Reset();
  if (bulk) DropItemIndexes(db);
  size_t written_back = 0;
  for (size_t i = 0; i < pending.size();) {
    // Full batches go first and the rest one by one: 150 items at 64 a batch make two batches and
    // 22 single inserts.
    const bool many = pending.size() - i >= insert_rows;
    SqliteStatement& st = many ? *insert_items : *insert_item;
    const size_t n = many ? insert_rows : 1;
    for (size_t row = 0; row < n; ++row) {
      PendingItem& p = pending[i + row];
      if (p.row.size != 0) continue;
      // Made and never updated: a zero-filled record with its identity.
      if (!blank) {
        blank = std::make_unique<item_info>();
        std::memset(blank.get(), 0, sizeof *blank);
      }
      GiveItemIdentity(blank.get(),
                       pending_base + static_cast<uint32_t>(i + row));
      HoldRow(&p, *blank, {}, 0);
    }
    // Bound where they are, until the run; only what they take is touched.
    if (!unpacked)
      unpacked.reset(new char[insert_rows * HeldItem::MostPackedSize()]);
    // Each batch starts again at the front of the buffer, since the run before is done with it;
    // within a batch the rows lie end to end.
    char* fields = unpacked.get();
    for (size_t row = 0; row < n; ++row)
      fields += BindPendingRow(st, static_cast<int>(row), i + row, fields);
    st.Run();
    // Written: their blocks can serve SQLite's cache, which grows now.
    for (size_t row = 0; row < n; ++row) rows.Release(&pending[i + row].row);
    i += n;
    if (i - written_back >= kWritebackRows) {
      StartWriteback();
      written_back = i;
    }
  }
  // Frees the memory, and the empty queue makes the next AddItem set a new base.
  std::deque<PendingItem>().swap(pending);
  rows.Clear();
  unpacked.reset();
}

int32_t SqliteSession::AddCategory(uint32_t parent, category_info* fresh) {
  if (!CategoryExists(parent)) return -1;
  const uint32_t id = next_category++;
  GiveCategoryIdentity(fresh, id);
  insert_category->BindInt(1, fresh->id);
  insert_category->BindInt(2, parent);
  BindCategoryFields(*insert_category, *fresh);
  insert_category->Run();
  // The map learns of the category only after the insert succeeded, so a failed one leaves nothing
  // that items could link to.
  CategoryIdentity identity;
  std::memcpy(identity.data(), fresh->identity, identity.size());
  categories[id] = identity;
  return 0;
}

int32_t SqliteSession::UpdateCategory(const category_info& record) {
  update_category->BindInt(1, record.id);
  BindCategoryFields(*update_category, record);
  update_category->Run();
  return sqlite3_changes(db.get()) == 1 ? 0 : -1;
}

int32_t SqliteSession::AddItem(uint32_t category, item_info* fresh) {
  if (!CategoryExists(category)) return -1;
  const uint32_t id = next_item++;
  // Only the first item of a queue sets the base; the others follow it one by one. The zero-sized
  // row pushed below marks an item not updated yet.
  if (pending.empty()) pending_base = id;
  pending.push_back({category, 0, {}, 0, false});
  GiveItemIdentity(fresh, id);
  return 0;
}

int32_t SqliteSession::UpdateItem(const item_info& record) {
  const uint32_t secret =
      KeptTextBytes(record.password_length, sizeof record.password);
  const std::string_view clear(record.password, secret);
  const size_t sealed_size = secret ? PasswordBox::SealedSize(secret) : 0;
  const uint32_t linked = LinkedCategory(record);

  if (PendingItem* p = FindPending(record)) {
    // Nothing reaches the database here, and a later update of the same item simply replaces what
    // is held.
    p->linked = linked;
    HoldRow(p, record, clear, sealed_size);
    return 0;
  }
  std::string sealed;
  // Sealed only on this path, because HoldRow seals straight into the queued row's memory.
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
  // An identity that matches no row changes nothing and gives -1.
  return sqlite3_changes(db.get()) == 1 ? 0 : -1;
}

void SqliteSession::ReadRoot(category_info* root) {
  std::memset(root, 0, sizeof *root);
  SqliteStatement& st = *select_root;
  if (!st.Step()) throw StoreError("the root category is missing");
  ReadCategoryFields(st, root);
  // Only one row was taken, so the statement is not at its end; the reset closes its read.
  st.Reset();
}

void SqliteSession::DeleteContent(uint32_t category_id) {
  // Queued items must be in the table first, or the delete would miss them and they would be
  // written afterwards.
  WritePending();
  delete_items->BindInt(1, category_id);
  delete_items->Run();
  delete_categories->BindInt(1, category_id);
  delete_categories->Run();
  // Items outside the deleted part may have linked to a category inside it, which shows only once
  // the categories are gone. The map is then reloaded, so that LinkedCategory stops finding them.
  drop_dangling_links->Run();
  LoadCategories();
}

void SqliteSession::StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
  if (writeback_state == Writeback::kNotOpened && file_ino != 0) {
    // Kept open until the connection closes whatever it turns out to be:
    // closing a descriptor of the store file would drop SQLite's locks.
    writeback.Reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
                                             O_NOCTTY | O_CLOEXEC));
    struct stat info;
    // The file at the path may have been replaced since, so device and inode are compared before
    // it is used. The outcome is remembered, and the open is tried once.
    writeback_state = writeback.ok() && ::fstat(writeback.get(), &info) == 0 &&
                              info.st_dev == file_dev && info.st_ino == file_ino
                          ? Writeback::kUsable
                          : Writeback::kUnusable;
  }
  if (writeback_state == Writeback::kUsable)
    ::sync_file_range(writeback.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void SqliteSession::Flush(int busy_timeout_ms) {
  // The rows go in before the indexes are ensured, so a dropped index is built once over the full
  // table, inside the same transaction.
  WritePending();
  StartWriteback();
  EnsureItemIndexes(db);
  // When a busy store makes this throw, the transaction stays open and in_transaction stays set.
  // Another Flush can then try again with the queue already empty.
  commit->Run();
  // Committed: nothing below may turn that into a failure.
  in_transaction = false;
  committed = true;
  box->KeepCreatedKey();
  // SQLite cannot change to a write-ahead log inside a transaction, so this waits for the commit.
  // The flag is cleared first, so the switch is tried once whatever comes of it.
  if (needs_wal) {
    needs_wal = false;
    // The switch opens a log beside the store: one planted there in the
    // gap must not be folded in when the session closes.
    HoldCheckpoints(db);
    try {
      ClaimLogFiles(db);
      SwitchToWriteAheadLog(db.get(), busy_timeout_ms);
      ConfirmSideFiles(db);
    } catch (...) {
      // The commit is in the file; only this session's later work stops.
      failed = true;
    }
  }
}

}  // namespace vantry
