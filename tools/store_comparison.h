// check's comparison of two history stores: every category and item field
// by field, identities aside (records are matched by their order), plus the
// folder each category is under, the folder each item is in and the one it
// is linked to. The stores come as record sources, so a real store (through
// the store reader) and records made in memory compare alike.
#ifndef VANTRY_TOOLS_STORE_COMPARISON_H_
#define VANTRY_TOOLS_STORE_COMPARISON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/records.h"
#include "vantry_manage/store_reader.h"

namespace vantry {

// Feeds a store's records to the visitor as ReadStore does: categories
// first, by id, then items, by id; may throw. A source is read twice: once
// for what is compared, once more for the whole records of the items that
// differ.
using RecordSource = std::function<void(const StoreVisitor& visitor)>;

// At most this many differences are told.
constexpr size_t kMaxReported = 10;

// One side's first reading: categories whole (they are few), items as a
// hash of what is compared. Positions count in the source's order.
struct StoreSide {
  static constexpr uint32_t kNone = 0xffffffff;  // no position

  std::vector<category_info> categories;
  std::vector<uint32_t> category_parent;  // position of the parent, or kNone
  std::vector<uint64_t> item_hash;
  std::vector<uint32_t> item_category;  // position of its category, or kNone
  std::vector<uint32_t> item_linked;    // of the linked category, or kNone
};

// Reads a side; throws what the source throws.
StoreSide ReadSide(const RecordSource& source);

struct StoreComparison {
  // What the expected side holds: folders (the root aside), items, links.
  uint64_t folders = 0, items = 0, links = 0;
  // The first kMaxReported differences, each naming the folder or item and
  // the field: "item 7 (driver29.exe): file_size 4122710409 in old.xml,
  // 4122710410 in the store". Passwords are compared, never shown.
  std::vector<std::string> differences;
};

// Compares the expected side (named expected_name, as the user knows it:
// the old history) with the actual one (the store). The sources are read
// again for the whole records of the items that differ (their clear
// passwords are wiped before the memory is freed); throws what they throw.
StoreComparison CompareSides(const StoreSide& expected,
                             const RecordSource& expected_source,
                             const StoreSide& actual,
                             const RecordSource& actual_source,
                             const std::string& expected_name);

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_COMPARISON_H_
