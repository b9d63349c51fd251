/*
 * Runs MapCategoryDisplayName on records full of filler bytes and compares them whole with a
 * hand-edited copy: a match may write only its row's fields, a near miss nothing at all. A second
 * test covers a name holding a NUL.
 */
#include "convert/display_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vantry {
namespace {

struct NameCase {
  std::string display;
  const char* internal;  // null: no match
  bool sets_flag;
};

TEST(MapCategoryDisplayName, TableRowsAndNearMisses) {
  const NameCase cases[] = {
      {"\xC7\xE0\xBA\xCC", "valmoro", true},
      {"\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8", "downloading", false},
      {"\xD2\xD1\xCF\xC2\xD4\xD8", "download", true},
      {"\xC0\xAC\xBB\xF8\xCF\xE4", "recycle", false},
      {"\xC8\xED\xBC\xFE", "software", false},
      {"\xD3\xCE\xCF\xB7", "game", false},
      {"\xB5\xE7\xD3\xB0", "movie", false},
      {"\xD2\xF4\xC0\xD6", "music", false},
      {"\xD2\xF4\xC0\xD6 ", nullptr, false},
      {"\xD2\xD1\xCF\xC2", nullptr, false},
      {"\xD2\xD1\xCF\xC2\xD4\xD8\xD4\xD8", nullptr, false},
      {"", nullptr, false},
      {"music", nullptr, false},
      {"MUSIC", nullptr, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.display);
    category_info record;
    std::memset(&record, 0xA5, sizeof record);
    // 7 is neither 0 nor the 1 that a match may set, so a row without sets_flag shows that the
    // flag is left as it was, not cleared.
    record.system_flag = 7;
    category_info expected = record;
    if (c.internal != nullptr) {
      const size_t n = std::strlen(c.internal);
      expected.internal_name_length = static_cast<uint32_t>(n);
      // n + 1 takes the NUL along; the rest of the array keeps its filler, so padding the name
      // with zeros would fail.
      std::memcpy(expected.internal_name, c.internal, n + 1);
      if (c.sets_flag) expected.system_flag = 1;
    }
    MapCategoryDisplayName(&record, c.display);
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
    EXPECT_EQ(record.system_flag, expected.system_flag);
  }
}

// The name is compared as a NUL-terminated text: bytes after a NUL are not
// part of it.
TEST(MapCategoryDisplayName, NameEndsAtItsNul) {
  category_info record{};
  // Six bytes: the four of the music row, a NUL and an x.
  MapCategoryDisplayName(&record, std::string_view("\xD2\xF4\xC0\xD6\0x", 6));
  EXPECT_EQ(std::string(record.internal_name), "music");
  EXPECT_EQ(record.internal_name_length, 5u);
}

}  // namespace
}  // namespace vantry
