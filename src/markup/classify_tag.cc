/*
 * Walks the tag once with one byte of look-back, which decides both the kind and which bytes are
 * kept.
 */
#include "markup/classify_tag.h"

namespace vantry {

int ClassifyTag(std::string_view tagBuffer, std::string* tagText) {
  tagText->clear();
  if (tagBuffer.empty()) return TAG_IGNORED;
  int kind = TAG_OPEN;
  char previous = '\0';  // neither "<" nor "/"
  for (const char c : tagBuffer) {
    if (previous == '<') {
      if (c == '!' || c == '?') return TAG_IGNORED;
      if (c == '/') {
        kind = TAG_CLOSE;
      } else if (c != '<' && c != '>') {
        tagText->push_back(c);
      }
    } else if (previous == '/' && c == '>') {
      // A closing "/>" outranks a "</" seen earlier: "</a/>" collects "a/", drops the slash and
      // ends as TAG_EMPTY with "a".
      kind = TAG_EMPTY;
      // The "/" of "/>"; after "</>" it is whatever byte came last.
      if (!tagText->empty()) tagText->pop_back();
    } else if (c != '<' && c != '>') {
      tagText->push_back(c);
    }
    previous = c;
  }
  return kind;
}

}  // namespace vantry
