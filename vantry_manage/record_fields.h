// The fields of the two store records, described once: the store's tables
// take one column per field from these lists, and the tool's check compares
// the fields whose role is a value. Each list is in record order.
#ifndef VANTRY_MANAGE_RECORD_FIELDS_H_
#define VANTRY_MANAGE_RECORD_FIELDS_H_

#include <cstddef>
#include <vector>

namespace vantry {

enum class FieldType {
  kU32,
  kI32,
  kU64,
  kDate,    // an OLE date (a double)
  kReal,    // another double
  kBytes,   // fixed bytes, kept whole
  kText,    // a counted GBK text
  kHex,     // counted bytes that are no text (the content id)
  kSecret,  // a counted text that is never stored or shown in the clear
};

enum class FieldRole {
  kIdentity,   // given by the store; an update matches on it
  kReference,  // names another record (an item's category reference)
  kLength,     // the count before a counted field
  kValue,      // everything else
};

struct RecordField {
  const char* name;  // the column's name
  FieldType type;
  FieldRole role;
  size_t offset;
  size_t size;               // width, or the room of a counted field's array
  size_t length_offset = 0;  // counted fields: where their count is
};

// Every field after the category's id.
const std::vector<RecordField>& CategoryRecordFields();
// Every field of an item.
const std::vector<RecordField>& ItemRecordFields();

inline bool IsCounted(const RecordField& f) {
  return f.type == FieldType::kText || f.type == FieldType::kHex ||
         f.type == FieldType::kSecret;
}

}  // namespace vantry

#endif  // VANTRY_MANAGE_RECORD_FIELDS_H_
