// CXmlFragment: one element and the part of its subtree that a reader of
// it looks at (its children, and below each child the children that are
// wanted), built from pieces while the markup streams by, then read
// through the ordinary CXmlNode operations.
#ifndef VANTRY_MARKUP_XML_FRAGMENT_H_
#define VANTRY_MARKUP_XML_FRAGMENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "markup/xml_node.h"

namespace vantry {

class CXmlFragment {
 public:
  // Starts a new element without tag, text or children; whatever Build
  // gave before dies.
  void Begin();
  // A new last child of the element, with an empty text.
  void AddChild(std::string_view tag);
  // A new last child of the last child. REQUIRES: a child.
  void AddGrandchild(std::string_view tag);
  // The text of the last child, or of its last child, becomes text (a text
  // replaced again costs no more room). REQUIRES: such an element.
  void SetChildText(std::string_view text);
  void SetGrandchildText(std::string_view text);

  // The element: valid until Begin or the fragment's end. Throws
  // std::bad_alloc when memory runs out.
  const CXmlNode& Build();

 private:
  struct Entry {
    uint32_t tagAt;
    uint32_t tagLength;
    uint32_t textAt;
    uint32_t textLength;
    bool grandchild;
  };
  uint32_t AppendBytes(std::string_view bytes);
  void Grow(size_t bytes);
  void SetText(Entry& entry, std::string_view text);

  // The texts, then (once built) the nodes: a node views its texts behind
  // it, as in a document's block. Only the first m_textEnd bytes hold
  // texts; the rest is room kept from earlier elements.
  std::vector<char> m_bytes;
  size_t m_textEnd = 0;
  std::vector<Entry> m_entries;
  size_t m_lastChild = 0;
  size_t m_lastGrandchild = 0;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_FRAGMENT_H_
