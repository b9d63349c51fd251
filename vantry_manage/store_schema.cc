/*
 * Maps the category and item records to their SQLite tables and back. The field lists drive it
 * all: column definitions, INSERT, UPDATE and SELECT texts, binding and reading walk the same list
 * in the same order, after the leading id columns, so a field's place in the list fixes its
 * parameter and column number. An item can also be packed into a byte string and bound from that
 * instead of from the record. CreateStoreSchema writes the application id and layout version that
 * MarkOf later reads to recognise a store.
 */
#include "vantry_manage/store_schema.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "vantry_manage/record_fields.h"

namespace vantry {
namespace {

using Field = RecordField;

// What is stored: every field of the list.
const std::vector<Field>& CategoryFields() { return CategoryRecordFields(); }
const std::vector<Field>& ItemFields() { return ItemRecordFields(); }

// Texts are BLOB so their bytes come back unchanged, whatever their encoding. REAL affinity leaves
// blobs alone, which lets BindFields put eight raw bytes in such a column.
const char* SqlType(FieldType type) {
  switch (type) {
    case FieldType::kDate:
    case FieldType::kReal:
      return "REAL";
    case FieldType::kBytes:
    case FieldType::kText:
    case FieldType::kHex:
    case FieldType::kSecret:
      return "BLOB";
    default:
      return "INTEGER";
  }
}

std::string ColumnDefinitions(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& f : fields) {
    out += ",\n  ";
    out += f.name;
    out += ' ';
    out += SqlType(f.type);
    // BindFields stores NULL when there is no sealed password, so a secret column has to accept
    // it.
    if (f.type != FieldType::kSecret) out += " NOT NULL";
  }
  return out;
}

std::string InsertSql(const char* table, const char* lead, int lead_count,
                      const std::vector<Field>& fields) {
  // lead_count must be the number of names in lead. With "id,parent" and 2, the values start ?1,?2
  // and the first field takes ?3, which is where BindCategoryFields begins.
  std::string names = lead, values;
  for (int i = 1; i <= lead_count; ++i)
    values += (i > 1 ? ",?" : "?") + std::to_string(i);
  int index = lead_count;
  for (const Field& f : fields) {
    names += std::string(",") + f.name;
    values += ",?" + std::to_string(++index);
  }
  return std::string("INSERT INTO ") + table + "(" + names + ") VALUES(" +
         values + ")";
}

// SET every field but the identity, which is matched instead.
std::string UpdateSql(const char* table, const char* extra_set, int lead_count,
                      const std::vector<Field>& fields) {
  std::string sets = extra_set;
  int index = lead_count;
  for (const Field& f : fields) {
    ++index;
    // Relies on identity being the first field of the list. For categories lead_count is 2, so ?3
    // is left out of SET and matched in WHERE. The numbering equals InsertSql's, so the same bind
    // functions serve both statements.
    if (index == lead_count + 1) continue;  // identity
    if (!sets.empty()) sets += ',';
    sets += std::string(f.name) + "=?" + std::to_string(index);
  }
  return std::string("UPDATE ") + table + " SET " + sets +
         " WHERE id=?1 AND identity=?" + std::to_string(lead_count + 1);
}

std::string SelectSql(const char* table, const char* lead,
                      const std::vector<Field>& fields) {
  // Result columns count from 0 and parameters from 1, so the fields start at column 2 for
  // categories and 3 for items, one below their parameter numbers.
  std::string names = lead;
  for (const Field& f : fields) names += std::string(",") + f.name;
  return std::string("SELECT ") + names + " FROM " + table + " ORDER BY id";
}

// Copied rather than cast, because a value in the packed form may lie at any alignment.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Where BindFields finds the fields: a whole record, or the packed form of
// one (fixed fields whole, then each text's kept bytes, in field order).
class RecordSource {
 public:
  explicit RecordSource(const void* record)
      : m_base(static_cast<const uint8_t*>(record)) {}
  const uint8_t* Fixed(const Field& f) { return m_base + f.offset; }
  // The count goes through KeptTextBytes here, in PackedSource and in the packing alike; a
  // different rule in one of them would make the two forms of a record disagree.
  std::string_view Text(const Field& f) {
    return {reinterpret_cast<const char*>(m_base + f.offset),
            KeptTextBytes(LoadU32(m_base + f.length_offset), f.size)};
  }

 private:
  const uint8_t* m_base;
};

// Every text follows its length field, so the last 32-bit value read is the
// text's length.
class PackedSource {
 public:
  // Each call moves m_at on, so the fields must be asked for once each and in list order. packed
  // has to hold a whole packing and outlive this object.
  explicit PackedSource(std::string_view packed)
      : m_at(reinterpret_cast<const uint8_t*>(packed.data())) {}
  const uint8_t* Fixed(const Field& f) {
    const uint8_t* p = m_at;
    if (f.type == FieldType::kU32) m_lastU32 = LoadU32(p);
    m_at += f.size;
    return p;
  }
  std::string_view Text(const Field& f) {
    const uint32_t n = KeptTextBytes(m_lastU32, f.size);
    const char* p = reinterpret_cast<const char*>(m_at);
    // Only the kept bytes were packed: where KeptTextBytes gives 5 for a 64-byte array, the next
    // field starts 5 bytes on, not 64.
    m_at += n;
    return {p, n};
  }

 private:
  const uint8_t* m_at;
  uint32_t m_lastU32 = 0;
};

// Binds one parameter per field from first on. The secret's value comes from sealed_password and
// the source is never asked for it, which matches the packing, where it is left out; asking a
// PackedSource would shift every field after it.
template <typename Source>
void BindFields(SqliteStatement& st, int first, Source source,
                const std::vector<Field>& fields,
                std::string_view sealed_password) {
  int index = first;
  for (const Field& f : fields) {
    switch (f.type) {
      case FieldType::kU32:
        st.BindInt(index, LoadU32(source.Fixed(f)));
        break;
      case FieldType::kI32: {
        int32_t v;
        std::memcpy(&v, source.Fixed(f), 4);
        st.BindInt(index, v);
        break;
      }
      case FieldType::kU64: {
        int64_t v;  // the same 64 bits; SQLite integers are signed
        std::memcpy(&v, source.Fixed(f), 8);
        st.BindInt(index, v);
        break;
      }
      case FieldType::kDate:
      case FieldType::kReal: {
        const uint8_t* p = source.Fixed(f);
        double v;
        std::memcpy(&v, p, 8);
        // SQLite turns NaN into NULL and may keep -0.0 as the integer 0;
        // those few values keep their exact bits as an 8-byte blob.
        if (std::isnan(v) || (v == 0.0 && std::signbit(v)))
          st.BindBlob(index, p, 8);
        else
          st.BindDouble(index, v);
        break;
      }
      case FieldType::kBytes:
        st.BindBlob(index, source.Fixed(f), f.size);
        break;
      case FieldType::kText:
      case FieldType::kHex: {
        const std::string_view text = source.Text(f);
        st.BindBlob(index, text.data(), text.size());
        break;
      }
      case FieldType::kSecret:
        if (sealed_password.empty())
          st.BindNull(index);
        else
          st.BindBlob(index, sealed_password.data(), sealed_password.size());
        break;
    }
    ++index;
  }
}

// The reverse of BindFields. The caller zeroes the record first, as a short value leaves the rest
// of its array untouched. column moves on for every field, the secret included, to stay in step
// with SelectSql.
void ReadFields(const SqliteStatement& st, int first, void* record,
                const std::vector<Field>& fields,
                std::string* sealed_password) {
  auto* base = static_cast<uint8_t*>(record);
  int column = first;
  for (const Field& f : fields) {
    uint8_t* p = base + f.offset;
    switch (f.type) {
      case FieldType::kU32: {
        const auto v = static_cast<uint32_t>(st.Int(column));
        std::memcpy(p, &v, 4);
        break;
      }
      case FieldType::kI32: {
        const auto v = static_cast<int32_t>(st.Int(column));
        std::memcpy(p, &v, 4);
        break;
      }
      case FieldType::kU64: {
        // A value above the signed range was stored as a negative number: -1 in the column comes
        // back as 18446744073709551615, the same 64 bits.
        const int64_t v = st.Int(column);
        std::memcpy(p, &v, 8);
        break;
      }
      case FieldType::kDate:
      case FieldType::kReal: {
        double v = st.Double(column);
        // A blob here is a NaN or -0.0 that BindFields stored bit for bit, so its bytes replace
        // the number.
        if (st.IsBlob(column)) {
          const std::string_view bits = st.Blob(column);
          if (bits.size() == 8) std::memcpy(&v, bits.data(), 8);
        }
        std::memcpy(p, &v, 8);
        break;
      }
      case FieldType::kBytes:
      case FieldType::kText:
      case FieldType::kHex: {
        const std::string_view bytes = st.Blob(column);
        // A stored value longer than the array is cut, or it would run into the next field. An
        // empty one is skipped because its data pointer may be null.
        if (!bytes.empty())
          std::memcpy(p, bytes.data(),
                      bytes.size() < f.size ? bytes.size() : f.size);
        break;
      }
      case FieldType::kSecret:
        // Assigned for a NULL column too, so that a row without a password does not keep the
        // previous row's.
        if (sealed_password) sealed_password->assign(st.Blob(column));
        break;
    }
    ++column;
  }
}

int64_t QueryInt(SqliteDb& db, const char* sql) {
  SqliteStatement st(db, sql);
  st.Step();
  return st.Int(0);
}

}  // namespace

// An id of 0 means empty only when there are no tables either; with tables it is some other
// program's database. The version is read last because user_version means something only once the
// id is ours.
DatabaseMark MarkOf(SqliteDb& db) {
  const int64_t app = QueryInt(db, "PRAGMA application_id");
  if (app == 0 && QueryInt(db, "SELECT count(*) FROM sqlite_master") == 0)
    return DatabaseMark::kEmpty;
  if (app != kStoreApplicationId) return DatabaseMark::kForeign;
  if (QueryInt(db, "PRAGMA user_version") != kStoreSchemaVersion)
    return DatabaseMark::kUnknownVersion;
  return DatabaseMark::kOurs;
}

// False means an empty database and nothing else; one that is foreign or of an unknown version
// throws.
bool IsOurDatabase(SqliteDb& db, const std::string& path) {
  switch (MarkOf(db)) {
    case DatabaseMark::kOurs:
      return true;
    case DatabaseMark::kEmpty:
      return false;
    case DatabaseMark::kForeign:
      throw StoreError(StoreErrorKind::kNotOurs,
                       path +
                           " is not a history store (another program's "
                           "database)");
    case DatabaseMark::kUnknownVersion:
      break;
  }
  throw StoreError(
      StoreErrorKind::kUnknownVersion,
      UnknownVersionText(path, QueryInt(db, "PRAGMA user_version")));
}

std::string UnknownVersionText(const std::string& path, int64_t found) {
  return path + " is a history store of layout version " +
         std::to_string(found) + ", which this store does not know (it reads " +
         "version " + std::to_string(kStoreSchemaVersion) + ")";
}

std::optional<std::string> FirstSealedPassword(SqliteDb& db) {
  SqliteStatement st(
      db, "SELECT password FROM items WHERE password IS NOT NULL LIMIT 1");
  if (!st.Step()) return std::nullopt;
  // Copied, since the blob's memory belongs to the statement, which ends with this function.
  return std::string(st.Blob(0));
}

// Opens no transaction itself, so making the tables, marks and root row all or nothing is up to
// the caller. The item indexes are left to EnsureItemIndexes.
void CreateStoreSchema(SqliteDb& db) {
  const std::string sql =
      "CREATE TABLE categories(\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  parent INTEGER REFERENCES categories(id)" +
      ColumnDefinitions(CategoryFields()) +
      ");\n"
      "CREATE INDEX categories_by_parent ON categories(parent);\n"
      "CREATE TABLE items(\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  category INTEGER NOT NULL REFERENCES categories(id),\n"
      "  linked_category INTEGER REFERENCES categories(id)" +
      ColumnDefinitions(ItemFields()) +
      ");\n"
      "PRAGMA application_id=" +
      std::to_string(kStoreApplicationId) +
      ";\n"
      "PRAGMA user_version=" +
      std::to_string(kStoreSchemaVersion) + ";\n";
  db.Exec(sql.c_str());

  category_info root;
  std::memset(&root, 0, sizeof root);
  root.id = kRootCategoryId;
  // The root's identity is its id in the first bytes and zeros after; its other fields stay zero,
  // which satisfies their NOT NULL columns.
  std::memcpy(root.identity, &root.id, sizeof root.id);
  SqliteStatement insert(db, InsertCategorySql().c_str());
  insert.BindInt(1, root.id);
  insert.BindNull(2);
  BindCategoryFields(insert, root);
  insert.Run();
}

// While these are gone, inserts have no item index to keep up, but finding items by category scans
// the table until EnsureItemIndexes has run.
void DropItemIndexes(SqliteDb& db) {
  db.Exec(
      "DROP INDEX IF EXISTS items_by_category;"
      "DROP INDEX IF EXISTS items_by_linked_category;");
}

void EnsureItemIndexes(SqliteDb& db) {
  db.Exec(
      "CREATE INDEX IF NOT EXISTS items_by_category ON items(category);"
      "CREATE INDEX IF NOT EXISTS items_by_linked_category"
      " ON items(linked_category);");
}

std::string InsertCategorySql() {
  return InsertSql("categories", "id,parent", 2, CategoryFields());
}
std::string UpdateCategorySql() {
  return UpdateSql("categories", "", 2, CategoryFields());
}
std::string InsertItemSql() {
  return InsertSql("items", "id,category,linked_category", 3, ItemFields());
}
// An update can change the linked category but not the category, so ?2 goes unused here. Identity
// is ?4 and the first field set is ?5.
std::string UpdateItemSql() {
  return UpdateSql("items", "linked_category=?3", 3, ItemFields());
}
std::string SelectCategoriesSql() {
  return SelectSql("categories", "id,parent", CategoryFields());
}
std::string SelectItemsSql() {
  return SelectSql("items", "id,category,linked_category", ItemFields());
}

// The caller binds ?1 and ?2, the id and parent, as CreateStoreSchema does for the root.
void BindCategoryFields(SqliteStatement& st, const category_info& record) {
  BindFields(st, 3, RecordSource(&record), CategoryFields(), {});
}

void BindItemFields(SqliteStatement& st, const item_info& record,
                    std::string_view sealed_password) {
  BindFields(st, 4, RecordSource(&record), ItemFields(), sealed_password);
}

namespace {

// The packing as copies: runs of fixed fields that lie together in the
// record go in one copy, each text is a copy of its kept bytes.
struct PackStep {
  size_t offset;
  size_t size;               // the run's bytes, or the text's room
  size_t length_offset = 0;  // texts: where their count is
  bool counted = false;
};

struct PackPlan {
  std::vector<PackStep> steps;
  size_t fixed = 0;  // the bytes of every run
};

const PackPlan& ItemPackPlan() {
  // Built once, on the first call; C++ makes this initialisation safe when several threads arrive
  // together.
  static const PackPlan plan = [] {
    PackPlan p;
    for (const Field& f : ItemFields()) {
      if (f.type == FieldType::kSecret)
        continue;  // the clear text never leaves the record
      // IsCounted has to hold for exactly the types BindFields reads with Text; otherwise packing
      // and reading would disagree on where the next field starts.
      if (IsCounted(f)) {
        p.steps.push_back({f.offset, f.size, f.length_offset, true});
        continue;
      }
      p.fixed += f.size;
      // A field of 4 bytes at offset 0 and one of 8 at offset 4 become a single 12-byte copy.
      // Padding, a text or the secret in between starts a new run, because PackedSource steps by
      // field sizes alone and expects no gaps.
      if (!p.steps.empty() && !p.steps.back().counted &&
          p.steps.back().offset + p.steps.back().size == f.offset)
        p.steps.back().size += f.size;
      else
        p.steps.push_back({f.offset, f.size});
    }
    return p;
  }();
  return plan;
}

// Must give exactly what PackItemFieldsInto writes, since the buffer is sized from it.
size_t PackedItemSize(const item_info& record) {
  const auto* base = reinterpret_cast<const uint8_t*>(&record);
  const PackPlan& plan = ItemPackPlan();
  size_t size = plan.fixed;
  for (const PackStep& step : plan.steps)
    if (step.counted)
      size += KeptTextBytes(LoadU32(base + step.length_offset), step.size);
  return size;
}

void PackItemFieldsInto(const item_info& record, char* out) {
  const auto* base = reinterpret_cast<const uint8_t*>(&record);
  for (const PackStep& step : ItemPackPlan().steps) {
    const size_t n =
        step.counted
            ? KeptTextBytes(LoadU32(base + step.length_offset), step.size)
            : step.size;
    std::memcpy(out, base + step.offset, n);
    out += n;
  }
}

}  // namespace

// Returns the size of the packing without the tail, whose bytes are room for the caller and are
// not filled here. A packing of 300 bytes with a tail of 40 makes a string of 340 and returns 300.
size_t PackItemFields(const item_info& record, std::string* packed,
                      size_t tail) {
  const size_t size = PackedItemSize(record);
  packed->resize(size + tail);
  PackItemFieldsInto(record, &(*packed)[0]);
  return size;
}

// first is the parameter of the row's first field, not of its id. With 20 parameters per row, the
// third row of an InsertItemsSql statement starts at ?41 and its fields at ?44.
void BindPackedItemFields(SqliteStatement& st, std::string_view packed,
                          std::string_view sealed_password, int first) {
  BindFields(st, first, PackedSource(packed), ItemFields(), sealed_password);
}

int ItemParameterCount() { return 3 + static_cast<int>(ItemFields().size()); }

// rows must be at least 1, as an empty VALUES list is no SQL, and rows times ItemParameterCount()
// must stay within SQLite's limit on parameters.
std::string InsertItemsSql(size_t rows) {
  std::string sql = InsertItemSql();
  const size_t values = sql.find(" VALUES(");
  std::string row = "(";
  // Plain marks keep counting from row to row; InsertItemSql's numbered ones, repeated, would give
  // every row the same values.
  for (int i = 0; i < ItemParameterCount(); ++i) row += i ? ",?" : "?";
  row += ")";
  sql.resize(values);
  // OR FAIL: a statement of many rows that may stop midway would otherwise
  // keep a statement journal, a copy of every page it changes that was
  // there before it. A failed insert fails the store's session, whose
  // transaction is rolled back whole.
  sql.replace(0, std::strlen("INSERT"), "INSERT OR FAIL");
  sql += " VALUES";
  for (size_t r = 0; r < rows; ++r) sql += (r ? "," : "") + row;
  return sql;
}

// Column 1, the parent, has no place in the record; a caller that wants it reads it from the
// statement, as ReadStore does.
void ReadCategoryFields(const SqliteStatement& st, category_info* record) {
  record->id = static_cast<uint32_t>(st.Int(0));
  ReadFields(st, 2, record, CategoryFields(), nullptr);
}

void ReadItemFields(const SqliteStatement& st, item_info* record,
                    std::string* sealed_password) {
  ReadFields(st, 3, record, ItemFields(), sealed_password);
}

}  // namespace vantry
