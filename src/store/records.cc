/*
 * Fills the records' counted strings: the text ends at its first NUL or where the room runs out,
 * and its kept length is stored.
 */
#include "store/records.h"

#include <cstring>

#include "platform/gbk.h"
#include "platform/short_copy.h"

namespace vantry {

uint32_t CopyNulFreeText(uint32_t* length, char* array, size_t room,
                         std::string_view text) {
  // One byte is held back for the NUL, so room must be at least 1.
  const size_t kept = GbkSafePrefixLength(text, room - 1);
  CopyShortBytes(array, text.data(), kept);
  array[kept] = '\0';
  *length = static_cast<uint32_t>(kept);
  return *length;
}

uint32_t CopyCountedText(uint32_t* length, char* array, size_t room,
                         std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return CopyNulFreeText(length, array, room, text);
}

}  // namespace vantry
