// Reads a SQLite history store without changing it, one row at a time: for
// the tool's show (the tree), check (both stores it compares) and run (the
// counts it reads back), and for tests that look at what was flushed.
#ifndef VANTRY_MANAGE_STORE_READER_H_
#define VANTRY_MANAGE_STORE_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "store/records.h"

namespace vantry {

struct StoreVisitor {
  // parent is 0 for the root category. Categories come first, by id.
  std::function<void(uint32_t parent, const category_info& record)> category;
  // category: where the item was made; linked: the category its reference
  // names, 0 for none. Items follow the categories, by id.
  std::function<void(uint32_t category, uint32_t linked,
                     const item_info& record)>
      item;
};

enum class Passwords {
  kLeaveOut,  // the password array stays zero (its length is kept)
  kUnseal,    // unsealed with the store's key; StoreError if it cannot be
};

// Reads the store at path, which must exist and be one of our databases
// (else StoreError). Nothing is written to it. read_only: through a
// connection that cannot write at all (ReadOnlyUri), for a store on media
// that cannot be written or whose files may not be taken in.
void ReadStore(const std::string& path, const StoreVisitor& visitor,
               Passwords passwords = Passwords::kLeaveOut,
               bool read_only = false);

// A read-only SQLite URI for the file at path: immutable when no
// write-ahead log of ours lies beside it (nothing to read there, no lock can
// be taken on read-only media, and another user's log is never read). Open
// it with SQLITE_OPEN_URI.
std::string ReadOnlyUri(const std::string& path);

// A connection that reads the store at path and never writes its content,
// after the store's rules on its folder, its path and its side files, and
// after its first read (which opens what lies beside the store) a look that
// the side files it opened are ours. Read-write without CREATE but
// query_only, so it recovers what a killed writer left; read_only: it
// cannot write at all (ReadOnlyUri), and refuses a store whose unfinished
// transaction it could not roll back. Throws StoreError.
class SqliteDb;
std::unique_ptr<SqliteDb> OpenStoreForReading(const std::string& path,
                                              bool read_only);

struct StoreCounts {
  uint64_t categories = 0;  // the root included
  uint64_t items = 0;
  uint64_t linked_items = 0;  // items whose reference names a category
};

// Counts what the store at path holds, with the checks of ReadStore.
StoreCounts CountStore(const std::string& path);

}  // namespace vantry

#endif  // VANTRY_MANAGE_STORE_READER_H_
