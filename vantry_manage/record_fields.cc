/*
 * Builds the two field tables from the record structs themselves: the macros take each name,
 * offset and size from the struct member, so the tables follow a change of layout without edits. A
 * counted field yields two entries, its count and then its value. The entries stand in the order
 * they are listed, and a member with no line here is unknown to whoever walks the tables.
 */
#include "vantry_manage/record_fields.h"

#include "store/records.h"

namespace vantry {

// The text of the member's name becomes the entry's name, so renaming a struct member renames the
// column too.
#define VANTRY_FIELD(type, kind, role, field)                        \
  RecordField {                                                      \
#field, FieldType::kind, FieldRole::role, offsetof(type, field), \
        sizeof(type::field)                                          \
  }
// For display_name this gives display_name_length, a kU32 with role kLength, then display_name
// with the offset of that count. The size is the whole array's room, not the bytes in use.
#define VANTRY_COUNTED(type, kind, field)                              \
  VANTRY_FIELD(type, kU32, kLength, field##_length), RecordField {     \
#field, FieldType::kind, FieldRole::kValue, offsetof(type, field), \
        sizeof(type::field), offsetof(type, field##_length)            \
  }

const std::vector<RecordField>& CategoryRecordFields() {
  // Built on the first call and kept until the process ends, so the returned reference stays good.
  static const std::vector<RecordField> fields = {
      VANTRY_FIELD(category_info, kBytes, kIdentity, identity),
      VANTRY_COUNTED(category_info, kText, display_name),
      VANTRY_COUNTED(category_info, kText, path),
      VANTRY_COUNTED(category_info, kText, internal_name),
      VANTRY_FIELD(category_info, kI32, kValue, system_flag),
  };
  return fields;
}

// The type decides how a counted field may be treated: password is kSecret, not kText, and
// content_id is kHex because its bytes are no text.
const std::vector<RecordField>& ItemRecordFields() {
  static const std::vector<RecordField> fields = {
      VANTRY_FIELD(item_info, kBytes, kIdentity, identity),
      VANTRY_COUNTED(item_info, kText, url),
      VANTRY_COUNTED(item_info, kText, referrer),
      VANTRY_COUNTED(item_info, kText, comment),
      VANTRY_FIELD(item_info, kI32, kValue, thread_count),
      VANTRY_FIELD(item_info, kDate, kValue, start_time),
      VANTRY_FIELD(item_info, kDate, kValue, finish_time),
      VANTRY_FIELD(item_info, kDate, kValue, start_time_copy),
      VANTRY_FIELD(item_info, kBytes, kReference, category_ref),
      VANTRY_COUNTED(item_info, kText, directory),
      VANTRY_COUNTED(item_info, kText, user_file_name),
      VANTRY_COUNTED(item_info, kText, file_name),
      VANTRY_FIELD(item_info, kI32, kValue, has_received_data),
      VANTRY_FIELD(item_info, kReal, kValue, elapsed_days),
      VANTRY_FIELD(item_info, kI32, kValue, task_state),
      VANTRY_FIELD(item_info, kI32, kValue, reserved_11896),
      VANTRY_FIELD(item_info, kU64, kValue, completed_bytes),
      VANTRY_FIELD(item_info, kU64, kValue, file_size),
      VANTRY_FIELD(item_info, kI32, kValue, startup_mode),
      VANTRY_FIELD(item_info, kI32, kValue, reserved_11920),
      VANTRY_FIELD(item_info, kI32, kValue, state_marker),
      VANTRY_FIELD(item_info, kBytes, kValue, store_private),
      VANTRY_FIELD(item_info, kI32, kValue, reserved_11936),
      VANTRY_COUNTED(item_info, kText, user_name),
      VANTRY_COUNTED(item_info, kSecret, password),
      VANTRY_FIELD(item_info, kI32, kValue, needs_login),
      VANTRY_COUNTED(item_info, kHex, content_id),
  };
  return fields;
}

#undef VANTRY_FIELD
#undef VANTRY_COUNTED

}  // namespace vantry
