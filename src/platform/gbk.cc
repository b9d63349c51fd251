#include "platform/gbk.h"

namespace vantry {
namespace {

// One character as a comparable code: single bytes 0..255, double-byte
// characters above that, so a double-byte character sorts after any single
// byte, as the runtime's compares do.
unsigned CharCode(std::string_view text, size_t pos, size_t len) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (len == 1) return lead;
  return 0x10000u | (lead << 8) | static_cast<unsigned char>(text[pos + 1]);
}

unsigned FoldAscii(unsigned code) {
  return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
}

template <bool kFold>
int Compare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t la = GbkCharLength(a, i);
    const size_t lb = GbkCharLength(b, j);
    unsigned ca = CharCode(a, i, la);
    unsigned cb = CharCode(b, j, lb);
    if (kFold) {
      ca = FoldAscii(ca);
      cb = FoldAscii(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int MbsCmp(std::string_view a, std::string_view b) {
  return Compare<false>(a, b);
}

int MbsICmp(std::string_view a, std::string_view b) {
  return Compare<true>(a, b);
}

size_t MbsReverseFind(std::string_view text, char c) {
  if (IsGbkLeadByte(static_cast<unsigned char>(c))) {
    // Such a byte is a character of its own only at the very end.
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
      const size_t len = GbkCharLength(text, i);
      if (len == 1 && text[i] == c) found = i;
      i += len;
    }
    return found;
  }
  // Searched from the end: a byte that is no lead byte always ends a
  // character, so a match starts one exactly when an even number of lead
  // bytes lies between it and the nearest such byte before it. Each lead
  // byte is counted once at most: no match lies inside a run of them.
  for (size_t end = text.size(); end > 0;) {
    size_t at = end - 1;
    while (text[at] != c) {
      if (at == 0) return std::string_view::npos;
      --at;
    }
    size_t leads = 0;
    while (leads < at &&
           IsGbkLeadByte(static_cast<unsigned char>(text[at - 1 - leads]))) {
      ++leads;
    }
    if (leads % 2 == 0) return at;
    end = at - 1;  // at is the trail byte of the character at - 1
  }
  return std::string_view::npos;
}

size_t GbkSafePrefixLength(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t kept = 0;
  while (kept < max_bytes) {
    const size_t len = GbkCharLength(text, kept);
    if (kept + len > max_bytes) break;
    kept += len;
  }
  return kept;
}

}  // namespace vantry
