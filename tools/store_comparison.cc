/*
 * Reads two histories through their record sources and words the first differences between them
 * for the user. ReadSide turns ids into positions and keeps each item as a hash with its category
 * and link positions, so two stores that number their records differently can still agree.
 * CompareSides then goes through both sides in step: counts first, then categories field by field,
 * then items by hash. Items that do not match are fetched by a second reading into KeptItems. A
 * source must therefore give the same records in the same order both times.
 */
#include "tools/store_comparison.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/secure_wipe.h"
#include "tools/cli.h"
#include "tools/text_output.h"
#include "vantry_manage/record_fields.h"

namespace vantry {
namespace {

constexpr uint32_t kNone = StoreSide::kNone;

using Field = RecordField;

// What is compared: the fields whose role is a value (the identities are
// matched by order, the category reference is compared as the category it
// names). A counted field is compared as its kept bytes, so its length is
// in it.
std::vector<Field> ValueFields(const std::vector<RecordField>& all) {
  std::vector<Field> values;
  for (const RecordField& f : all)
    if (f.role == FieldRole::kValue) values.push_back(f);
  return values;
}

const std::vector<Field>& CategoryFields() {
  static const std::vector<Field> fields = ValueFields(CategoryRecordFields());
  return fields;
}

// Built on the first call and kept until the program ends, so hashing many items does not filter
// the field list again for each one.
const std::vector<Field>& ItemFields() {
  static const std::vector<Field> fields = ValueFields(ItemRecordFields());
  return fields;
}

// The bytes of a field that count: a counted text up to its kept length
// (which carries the length), anything else whole.
std::string_view FieldBytes(const void* record, const Field& f) {
  const char* base = static_cast<const char*>(record);
  if (!IsCounted(f)) return {base + f.offset, f.size};
  // The view starts at the length and runs on into the text, so the field's bytes must directly
  // follow its 4-byte length. With room for 16, length 5 gives a view of 9 bytes and length 20
  // gives one of 20, of which 16 are text.
  uint32_t length;
  std::memcpy(&length, base + f.length_offset, 4);
  // The length itself is compared too: a length past the room keeps the
  // room's bytes, yet the stored length says more.
  return {base + f.length_offset, 4 + (length < f.size ? length : f.size)};
}

// Folds the fields in list order, so both sides need the same list and seed. std::hash promises
// equal results only within one run of the program: do not store these hashes.
uint64_t RecordHash(const void* record, const std::vector<Field>& fields,
                    uint64_t seed) {
  uint64_t h = seed;
  for (const Field& f : fields)
    h = h * 1099511628211ull ^
        std::hash<std::string_view>{}(FieldBytes(record, f));
  return h;
}

// Words one side's value of a field. substr(4) drops the length that FieldBytes puts in front, so
// kText and kHex must be counted fields; another would lose its first four bytes or throw.
std::string FieldText(const void* record, const Field& f) {
  const char* p = static_cast<const char*>(record) + f.offset;
  const std::string_view kept = FieldBytes(record, f);
  char text[64];
  switch (f.type) {
    case FieldType::kText:
      return "\"" + Printable(GbkToUtf8(kept.substr(4))) + "\"";
    // A differing password reads the same on both sides: the user learns that it differs, not what
    // it is.
    case FieldType::kSecret:
      return "(not shown)";
    case FieldType::kHex:
      return Hex(kept.substr(4));
    case FieldType::kBytes:
      return Hex(kept);
    case FieldType::kU32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return std::to_string(v);
    }
    case FieldType::kI32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return std::to_string(v);
    }
    case FieldType::kU64: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return std::to_string(v);
    }
    case FieldType::kDate:
    case FieldType::kReal: {
      double v;
      std::memcpy(&v, p, 8);
      // 17 significant digits tell any two different finite doubles apart, so values found unequal
      // do not print alike; 0.1 becomes 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", v);
      const std::string date = f.type == FieldType::kDate ? DateText(v) : "";
      return date.empty() ? text : date + " (" + text + ")";
    }
  }
  return {};
}

std::string Name(std::string_view counted_text) {
  return Printable(GbkToUtf8(counted_text));
}

std::string CategoryPath(const StoreSide& side, uint32_t at) {
  if (at == kNone) return "nothing";
  std::vector<uint32_t> chain;
  // Climbs from the category to the top, collecting positions. The size limit ends the climb when
  // a category is its own parent: with 3 categories it stops after 4 entries.
  for (uint32_t i = at; i != kNone && chain.size() <= side.categories.size();
       i = side.category_parent[i])
    chain.push_back(i);
  std::string out;
  for (auto i = chain.rbegin(); i != chain.rend(); ++i) {
    const category_info& c = side.categories[*i];
    if (!out.empty()) out += '\\';
    out += CountedText(c.display_name_length, c.display_name);
  }
  return Name(out);
}

// Counts from one for the user: position 6 gives "item 7 (driver29.exe)".
std::string Label(const char* what, size_t at, std::string_view name) {
  return std::string(what) + " " + std::to_string(at + 1) + " (" + Name(name) +
         ")";
}

// The whole records of the items at the positions asked for, read again.
// They hold clear passwords: wiped before their memory is freed.
class KeptItems {
 public:
  explicit KeptItems(const std::vector<size_t>& positions)
      : m_keep(positions.begin(), positions.end()) {}
  // The map's nodes stay in place when it grows, and copying is deleted, so wiping each node here
  // reaches every record the map held.
  ~KeptItems() {
    for (auto& [at, record] : m_kept) SecureWipe(&record, sizeof record);
  }
  KeptItems(const KeptItems&) = delete;
  KeptItems& operator=(const KeptItems&) = delete;

  void Read(const RecordSource& source) {
    size_t at = 0;
    StoreVisitor visitor;
    visitor.category = [](uint32_t, const category_info&) {};
    visitor.item = [&](uint32_t, uint32_t, const item_info& r) {
      // The count runs over all items, kept or not, to match the positions ReadSide gave them.
      if (m_keep.count(at)) m_kept.emplace(at, r);
      ++at;
    };
    source(visitor);
  }
  // Throws std::out_of_range if the second reading did not reach this position.
  const item_info& At(size_t at) const { return m_kept.at(at); }

 private:
  std::set<size_t> m_keep;
  std::unordered_map<size_t, item_info> m_kept;
};

// Folders, the root aside; none for a store without even a root.
uint64_t Folders(const StoreSide& side) {
  return side.categories.empty() ? 0 : side.categories.size() - 1;
}

}  // namespace

StoreSide ReadSide(const RecordSource& source) {
  StoreSide side;
  std::unordered_map<uint32_t, uint32_t> position;  // category id -> position
  StoreVisitor visitor;
  visitor.category = [&](uint32_t parent, const category_info& r) {
    // Entered before the parent is looked up. A parent is found only if the source has already
    // given it, which is why categories must come in order and before the items.
    position[r.id] = static_cast<uint32_t>(side.categories.size());
    side.categories.push_back(r);
    auto it = position.find(parent);
    side.category_parent.push_back(
        parent == 0 || it == position.end() ? kNone : it->second);
  };
  visitor.item = [&](uint32_t category, uint32_t linked, const item_info& r) {
    // Only the hash stays, so this first reading keeps no copy of an item's clear password.
    side.item_hash.push_back(RecordHash(&r, ItemFields(), 0));
    auto c = position.find(category);
    side.item_category.push_back(c == position.end() ? kNone : c->second);
    auto l = position.find(linked);
    side.item_linked.push_back(linked == 0 || l == position.end() ? kNone
                                                                  : l->second);
  };
  source(visitor);
  return side;
}

StoreComparison CompareSides(const StoreSide& expected,
                             const RecordSource& expected_source,
                             const StoreSide& actual,
                             const RecordSource& actual_source,
                             const std::string& expected_name) {
  StoreComparison out;
  out.folders = Folders(expected);
  out.items = expected.item_hash.size();
  for (uint32_t linked : expected.item_linked) out.links += linked != kNone;
  std::vector<std::string>& differences = out.differences;
  // Texts past the limit are dropped without a count, so the order of the checks below decides
  // which differences are told.
  auto differ = [&](std::string text) {
    if (differences.size() < kMaxReported)
      differences.push_back(std::move(text));
  };
  const std::string in_old = " in " + expected_name + ", ";
  if (expected.categories.size() != actual.categories.size())
    differ(std::to_string(Folders(expected)) + " folders" + in_old +
           std::to_string(Folders(actual)) + " in the store");
  if (expected.item_hash.size() != actual.item_hash.size())
    differ(std::to_string(expected.item_hash.size()) + " items" + in_old +
           std::to_string(actual.item_hash.size()) + " in the store");

  // Only positions present on both sides are compared; a surplus shows in the counts above. A
  // record missing in the middle shifts the later ones, so they are compared with their
  // neighbours.
  const size_t categories =
      std::min(expected.categories.size(), actual.categories.size());
  for (size_t i = 0; i < categories; ++i) {
    const category_info& e = expected.categories[i];
    const category_info& s = actual.categories[i];
    const std::string label =
        i == 0 ? std::string("the root folder")
               : Label("folder", i - 1,
                       CountedText(e.display_name_length, e.display_name));
    // Compares positions, not paths: a renamed parent is told once, at itself, and not again for
    // each folder under it.
    if (expected.category_parent[i] != actual.category_parent[i])
      differ(label + ": under " +
             CategoryPath(expected, expected.category_parent[i]) + in_old +
             "under " + CategoryPath(actual, actual.category_parent[i]) +
             " in the store");
    for (const Field& f : CategoryFields())
      if (FieldBytes(&e, f) != FieldBytes(&s, f))
        differ(label + ": " + f.name + " " + FieldText(&e, f) + in_old +
               FieldText(&s, f) + " in the store");
  }

  const size_t items =
      std::min(expected.item_hash.size(), actual.item_hash.size());
  std::vector<size_t> unequal;
  for (size_t i = 0; i < items; ++i) {
    const bool same = expected.item_hash[i] == actual.item_hash[i] &&
                      expected.item_category[i] == actual.item_category[i] &&
                      expected.item_linked[i] == actual.item_linked[i];
    // Each unequal item yields at least one difference, so this many are enough to fill the list,
    // and few clear passwords are in memory at once.
    if (!same && unequal.size() < kMaxReported) unequal.push_back(i);
  }
  if (!unequal.empty()) {
    // Read both again for the whole records of the items that differ.
    KeptItems expected_again(unequal), actual_again(unequal);
    expected_again.Read(expected_source);
    actual_again.Read(actual_source);
    for (size_t i : unequal) {
      const item_info& e = expected_again.At(i);
      const item_info& s = actual_again.At(i);
      const std::string label =
          Label("item", i, CountedText(e.file_name_length, e.file_name));
      const std::string e_home =
          CategoryPath(expected, expected.item_category[i]);
      const std::string s_home = CategoryPath(actual, actual.item_category[i]);
      if (expected.item_category[i] != actual.item_category[i])
        differ(label + ": in folder " + e_home + in_old + "in " + s_home +
               " in the store");
      const std::string e_link =
          CategoryPath(expected, expected.item_linked[i]);
      const std::string s_link = CategoryPath(actual, actual.item_linked[i]);
      if (expected.item_linked[i] != actual.item_linked[i])
        differ(label + ": linked to " + e_link + in_old + "to " + s_link +
               " in the store");
      // The hash said only that something differs; this finds which fields, and one item may give
      // several differences.
      for (const Field& f : ItemFields())
        if (FieldBytes(&e, f) != FieldBytes(&s, f))
          differ(label + ": " + f.name + " " + FieldText(&e, f) + in_old +
                 FieldText(&s, f) + " in the store");
    }
  }

  return out;
}

}  // namespace vantry
