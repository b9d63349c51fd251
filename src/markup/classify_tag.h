// The kinds of a complete tag and ClassifyTag, which tells them apart and
// takes out the tag's inner text, byte by byte from its "<" to its ">".
#ifndef VANTRY_MARKUP_CLASSIFY_TAG_H_
#define VANTRY_MARKUP_CLASSIFY_TAG_H_

#include <string>
#include <string_view>

namespace vantry {

enum TagKind : int {
  TAG_IGNORED = -1,  // "<!", "<?" (declarations, comments), or no bytes
  TAG_OPEN = 0,
  TAG_CLOSE = 1,  // "</"
  TAG_EMPTY = 2,  // "/>"
};

// Fills tagText with the buffer's bytes less every "<" and ">", less the "/"
// right after a "<" and the byte before a closing "/>", and returns the
// kind. tagBuffer holds a tag as collected, "<" ... ">" (it may hold more
// "<" inside), or a lone ">".
int ClassifyTag(std::string_view tagBuffer, std::string* tagText);

}  // namespace vantry

#endif  // VANTRY_MARKUP_CLASSIFY_TAG_H_
