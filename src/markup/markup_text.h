// Byte-level helpers of the markup parser: the six white-space bytes that
// every trim removes (space, tab, line feed, vertical tab, form feed,
// carriage return), looked at one byte at a time, even inside GBK text.
#ifndef VANTRY_MARKUP_MARKUP_TEXT_H_
#define VANTRY_MARKUP_MARKUP_TEXT_H_

#include <string_view>

namespace vantry {

inline bool IsMarkupSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline std::string_view TrimMarkupSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsMarkupSpace(text[begin])) ++begin;
  while (end > begin && IsMarkupSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace vantry

#endif  // VANTRY_MARKUP_MARKUP_TEXT_H_
