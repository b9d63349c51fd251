// The SQLite store's tables, one column per record field named after the
// field, and the moves between a record and a row. Texts are kept as the
// exact bytes the record holds, up to their length; the password column
// holds whatever sealed form the store hands in (never the clear text).
#ifndef VANTRY_MANAGE_STORE_SCHEMA_H_
#define VANTRY_MANAGE_STORE_SCHEMA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {

// Marks our databases (PRAGMA application_id) and their layout version
// (PRAGMA user_version): a database without them is not opened for writing.
constexpr int32_t kStoreApplicationId = 0x56414e54;
constexpr int32_t kStoreSchemaVersion = 1;
constexpr uint32_t kRootCategoryId = 1;

// What an open database is to the store, read without writing: one of
// ours, one still empty (no mark and no tables: the store adopts it),
// another program's, or ours in a layout version we do not know.
enum class DatabaseMark { kOurs, kEmpty, kForeign, kUnknownVersion };
DatabaseMark MarkOf(SqliteDb& db);
// True for one of ours, false for an empty one; throws StoreError
// (kNotOurs, kUnknownVersion) for any other.
bool IsOurDatabase(SqliteDb& db, const std::string& path);

// "PATH is a history store of layout version 7; this store reads version
// 1": the one wording, for the store and the tool alike.
std::string UnknownVersionText(const std::string& path, int64_t found);

// One sealed password of the store, if it holds any: a store with
// passwords needs its key.
std::optional<std::string> FirstSealedPassword(SqliteDb& db);

// Creates the tables, the category index and the empty root category. The
// item indexes come with EnsureItemIndexes: a store fills faster without
// them and builds them once, before it commits.
void CreateStoreSchema(SqliteDb& db);
void DropItemIndexes(SqliteDb& db);
void EnsureItemIndexes(SqliteDb& db);

// Statements in one parameter layout. Categories: ?1 id, ?2 parent, then
// the record's fields from `identity` on. Items: ?1 id, ?2 category of
// creation, ?3 linked category (or NULL), then the fields from `identity` on.
// The updates match on id and the stored identity, so a record whose
// identity was not given by this store reaches nothing.
std::string InsertCategorySql();
std::string UpdateCategorySql();
std::string InsertItemSql();
std::string UpdateItemSql();
// Rows in the column order of the layouts above (id, parent | category,
// linked_category, fields...), ordered by id.
std::string SelectCategoriesSql();
std::string SelectItemsSql();

// Binds the record's fields from parameter 3 (categories) or 4 (items) on.
// The record must outlive the statement's next run. sealed_password is the
// value of the password column.
void BindCategoryFields(SqliteStatement& st, const category_info& record);
void BindItemFields(SqliteStatement& st, const item_info& record,
                    std::string_view sealed_password);

// The item's fields as its columns hold them, packed: the fixed fields
// whole, each text's kept bytes, nothing of the password. Bound with
// BindPackedItemFields, which reads the same layout; the packed bytes must
// outlive the statement's next run. *packed is resized to the packed size
// plus `tail` bytes of room behind it; returns the packed size.
size_t PackItemFields(const item_info& record, std::string* packed,
                      size_t tail = 0);
// first: the parameter of the item's first field (4 for InsertItemSql's
// layout; a row of InsertItemsSql starts ItemParameterCount() later each).
void BindPackedItemFields(SqliteStatement& st, std::string_view packed,
                          std::string_view sealed_password, int first = 4);

// An insert of `rows` items in one statement, each in InsertItemSql's
// layout, ItemParameterCount() parameters apart. A failure leaves the rows
// before it in place (OR FAIL): the caller gives up the transaction.
std::string InsertItemsSql(size_t rows);
int ItemParameterCount();

// Fills a zeroed record from a row of the selects above. The item's password
// array is left zero; its column is returned in sealed_password.
void ReadCategoryFields(const SqliteStatement& st, category_info* record);
void ReadItemFields(const SqliteStatement& st, item_info* record,
                    std::string* sealed_password);

// Bytes of a counted text that are kept: its length, at most the room.
inline uint32_t KeptTextBytes(uint32_t length, size_t room) {
  return length < room ? length : static_cast<uint32_t>(room);
}

}  // namespace vantry

#endif  // VANTRY_MANAGE_STORE_SCHEMA_H_
