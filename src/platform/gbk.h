// GBK (code page 936) text handled one character at a time: a byte 0x81 to
// 0xFE leads a double-byte character together with whatever byte follows it;
// a lead byte at the very end of a text stands alone. These are the
// multibyte-aware compares, the reverse search and the character-safe cut.
#ifndef VANTRY_PLATFORM_GBK_H_
#define VANTRY_PLATFORM_GBK_H_

#include <cstddef>
#include <string_view>

namespace vantry {

inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Bytes taken by the character that starts at text[pos] (1 or 2).
// REQUIRES: pos < text.size().
inline size_t GbkCharLength(std::string_view text, size_t pos) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[pos])) &&
                 pos + 1 < text.size()
             ? 2
             : 1;
}

// Case-sensitive multibyte compare, like the runtime's _mbscmp: <0, 0, >0.
int MbsCmp(std::string_view a, std::string_view b);

// Case-insensitive multibyte compare, like _mbsicmp: ASCII letters fold only
// when they stand as single-byte characters; double-byte characters compare
// exactly.
int MbsICmp(std::string_view a, std::string_view b);

inline bool MbsIEquals(std::string_view a, std::string_view b) {
  // Equal bytes are equal characters; only a difference needs the walk.
  return a.size() == b.size() && (a == b || MbsICmp(a, b) == 0);
}

// MbsIEquals for a name of ASCII bytes only: a byte from 0x80 up in text
// can never match one of them, so the bytes compare one by one, ASCII
// letters folded. REQUIRES: every byte of asciiName is below 0x80.
inline bool AsciiNameIEquals(std::string_view text,
                             std::string_view asciiName) {
  if (text.size() != asciiName.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char a = text[i];
    char b = asciiName[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - ('a' - 'A'));
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - ('a' - 'A'));
    if (a != b) return false;
  }
  return true;
}

// Position of the last single-byte character equal to c (never the trail
// byte of a double-byte character), or npos.
size_t MbsReverseFind(std::string_view text, char c);

// Longest prefix of text that has at most max_bytes bytes and does not end
// between the lead and trail byte of a double-byte character.
size_t GbkSafePrefixLength(std::string_view text, size_t max_bytes);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_GBK_H_
