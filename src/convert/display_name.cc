/*
 * Compares the name byte for byte with a constant table and copies the first equal row's internal
 * name and flag into the record.
 */
#include "convert/display_name.h"

namespace vantry {
namespace {

struct NameRow {
  std::string_view display;  // GBK bytes
  const char* internal;
  bool system;
};

// Escaped bytes keep the match independent of this source file's own encoding.
constexpr NameRow kRows[] = {
    {"\xC7\xE0\xBA\xCC", "valmoro", true},
    {"\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8", "downloading", false},
    {"\xD2\xD1\xCF\xC2\xD4\xD8", "download", true},
    {"\xC0\xAC\xBB\xF8\xCF\xE4", "recycle", false},
    {"\xC8\xED\xBC\xFE", "software", false},
    {"\xD3\xCE\xCF\xB7", "game", false},
    {"\xB5\xE7\xD3\xB0", "movie", false},
    {"\xD2\xF4\xC0\xD6", "music", false},
};

}  // namespace

void MapCategoryDisplayName(category_info* record,
                            std::string_view displayName) {
  // The name is a NUL-terminated text: nothing after a NUL takes part.
  displayName = displayName.substr(0, displayName.find('\0'));
  for (const NameRow& row : kRows) {
    // Lengths must agree too, so an empty name or a mere prefix matches no row.
    if (displayName != row.display) continue;
    CopyCountedText(&record->internal_name_length, record->internal_name,
                    row.internal);
    // Never cleared here: for other rows the record keeps the flag it came with.
    if (row.system) record->system_flag = 1;
    return;
  }
}

}  // namespace vantry
