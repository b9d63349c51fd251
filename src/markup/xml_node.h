// One element of the old history markup: its name, attribute text and
// attributes, its trimmed text and its children in document order. Nodes
// are built only by CXmlDocument's parser and are read-only afterwards.
#ifndef VANTRY_MARKUP_XML_NODE_H_
#define VANTRY_MARKUP_XML_NODE_H_

#include <cstddef>
#include <string_view>

#include "markup/attribute_list.h"

namespace vantry {

class CXmlNode {
 public:
  CXmlNode() = default;
  // Owns nothing itself: every node of a tree, its attributes and its texts
  // live in the document's arena or source and go with them, so no tree is
  // ever torn down by recursion (and nodes need no destructor of their own).
  CXmlNode(const CXmlNode&) = delete;
  CXmlNode& operator=(const CXmlNode&) = delete;

  // Views stay valid until the owning document is reset or destroyed.
  std::string_view GetTag() const { return m_tag; }
  std::string_view GetText() const { return m_text; }
  std::string_view GetAttributeText() const {
    return m_attributes ? m_attributes->text : std::string_view();
  }
  // Exact (case-sensitive) name lookup; empty when absent.
  std::string_view GetAttribute(std::string_view name) const;

  // The attributes in the order in which their names first appear.
  size_t GetAttributeCount() const {
    return m_attributes ? m_attributes->count : 0;
  }
  // REQUIRES: index < GetAttributeCount().
  const XmlAttribute& GetAttributeAt(size_t index) const {
    return m_attributes->items[index];
  }

  // First child of parent whose tag equals name, compared case-insensitively
  // (GBK-aware); null when there is none. Borrowed pointer.
  static const CXmlNode* FindChild(const CXmlNode& parent,
                                   std::string_view name);

  // Children in document order: for (c = FirstChild(); c; c = c->NextSibling())
  const CXmlNode* FirstChild() const { return m_firstChild; }
  const CXmlNode* NextSibling() const { return m_nextSibling; }
  const CXmlNode* Parent() const { return m_parent; }

 private:
  friend class CXmlDocument;

  // Adds the name="value" pairs of attributeText to attributes: a name runs
  // up to "=" (trimmed), its value from the next double quote to the one
  // after. A trailing name without "=" is dropped; one without a value
  // gets an empty value.
  static void ParseAttributes(std::string_view attributeText,
                              AttributeList& attributes);

  // Kept apart: most elements of a history file have no attribute text, so
  // a node stays at 64 bytes and the tree at about the size of its file.
  struct Attributes {
    std::string_view text;
    const XmlAttribute* items = nullptr;
    size_t count = 0;
  };

  std::string_view m_tag;
  std::string_view m_text;
  const Attributes* m_attributes = nullptr;  // null: no attribute text
  CXmlNode* m_parent = nullptr;
  CXmlNode* m_firstChild = nullptr;
  CXmlNode* m_nextSibling = nullptr;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_NODE_H_
