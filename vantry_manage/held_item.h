// An item's fields as a pending row holds them: PackItemFields' form less
// what the row can do without. The identity is left out (a pending item's
// is always the store's form of its id), and so is the category reference
// unless asked to keep it (one that is zero or names the linked category is
// known without it); of the fixed fields only the 4-byte words that are
// not zero are kept, a bit each saying which (reserved fields, the high
// words of sizes, absent dates and counts are zero in most items).
#ifndef VANTRY_MANAGE_HELD_ITEM_H_
#define VANTRY_MANAGE_HELD_ITEM_H_

#include <cstddef>
#include <cstdint>

#include "store/records.h"

namespace vantry {

struct HeldItem {
  // The most bytes Hold writes.
  static size_t MostSize();
  // Writes the record's fields held to out (room for MostSize bytes) and
  // returns their size.
  static size_t Hold(const item_info& record, bool keep_reference, char* out);
  // Writes to out the record's PackItemFields bytes from what Hold wrote
  // (room for MostPackedSize bytes), and returns their size. identity: the
  // 28 identity bytes; reference: the 24 reference bytes, when they were
  // not kept (ignored otherwise).
  static size_t Unhold(const char* held, bool reference_kept,
                       const uint8_t* identity, const uint8_t* reference,
                       char* out);
  // The most bytes PackItemFields writes.
  static size_t MostPackedSize();
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_HELD_ITEM_H_
