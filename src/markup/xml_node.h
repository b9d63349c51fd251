// One element of the old history markup: its name, attribute text and
// attributes, its trimmed text and its children in document order. Nodes
// are built only by CXmlDocument's parser and are read-only afterwards.
#ifndef VANTRY_MARKUP_XML_NODE_H_
#define VANTRY_MARKUP_XML_NODE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markup/attribute_list.h"

namespace vantry {

class CXmlNode {
 public:
  CXmlNode() = default;
  // Owns nothing itself: every node of a tree, its attributes and its texts
  // live in the document's one block (the source, then the tree) and go
  // with it, so no tree is ever torn down by recursion (and nodes need no
  // destructor of their own).
  CXmlNode(const CXmlNode&) = delete;
  CXmlNode& operator=(const CXmlNode&) = delete;

  // Views stay valid until the owning document is reset or destroyed.
  std::string_view GetTag() const { return Behind(m_tagBack, m_tagLength); }
  std::string_view GetText() const { return Behind(m_textBack, m_textLength); }
  std::string_view GetAttributeText() const {
    const Attributes* a = GetAttributes();
    return a ? a->Text() : std::string_view();
  }
  // Exact (case-sensitive) name lookup; empty when absent.
  std::string_view GetAttribute(std::string_view name) const;

  // The attributes in the order in which their names first appear.
  size_t GetAttributeCount() const {
    const Attributes* a = GetAttributes();
    return a ? a->count : 0;
  }
  // REQUIRES: index < GetAttributeCount().
  XmlAttribute GetAttributeAt(size_t index) const {
    return GetAttributes()->At(index);
  }

  // First child of parent whose tag equals name, compared case-insensitively
  // (GBK-aware); null when there is none. Borrowed pointer.
  static const CXmlNode* FindChild(const CXmlNode& parent,
                                   std::string_view name);

  // Children in document order: for (c = FirstChild(); c; c = c->NextSibling())
  const CXmlNode* FirstChild() const { return Ahead(m_childAhead); }
  const CXmlNode* NextSibling() const { return Ahead(m_siblingAhead); }
  const CXmlNode* Parent() const {
    return m_parentBack == 0
               ? nullptr
               : reinterpret_cast<const CXmlNode*>(Self() - m_parentBack);
  }

  // Adds the name="value" pairs of attributeText to attributes: a name runs
  // up to "=" (trimmed), its value from the next double quote to the one
  // after. A trailing name without "=" is dropped; one without a value
  // gets an empty value.
  static void ParseAttributes(std::string_view attributeText,
                              AttributeList& attributes);

 private:
  friend class CXmlDocument;

  // A node's attributes, kept apart in the tree behind the node: most
  // elements of a history file have none. Distances are counted back from
  // this header, which lies after every text of the source.
  struct Pair {
    uint32_t nameBack;
    uint32_t nameLength;
    uint32_t valueBack;
    uint32_t valueLength;
  };
  struct Attributes {
    uint32_t textBack = 0;
    uint32_t textLength = 0;
    uint32_t count = 0;
    uint32_t unused = 0;

    const char* Self() const { return reinterpret_cast<const char*>(this); }
    std::string_view Text() const { return {Self() - textBack, textLength}; }
    XmlAttribute At(size_t index) const {
      const Pair& p = reinterpret_cast<const Pair*>(this + 1)[index];
      return {{Self() - p.nameBack, p.nameLength},
              {Self() - p.valueBack, p.valueLength}};
    }
  };

  static_assert(sizeof(Attributes) == sizeof(Pair),
                "pairs follow their header, aligned as it is");

  const char* Self() const { return reinterpret_cast<const char*>(this); }
  std::string_view Behind(uint32_t back, uint32_t length) const {
    return {Self() - back, length};
  }
  const CXmlNode* Ahead(uint32_t ahead) const {
    return ahead == 0 ? nullptr
                      : reinterpret_cast<const CXmlNode*>(Self() + ahead);
  }
  const Attributes* GetAttributes() const {
    return m_attributesAhead == 0 ? nullptr
                                  : reinterpret_cast<const Attributes*>(
                                        Self() + m_attributesAhead);
  }

  // 32-bit distances instead of pointers keep a node at 32 bytes on every
  // build. The tree follows the source in one block of under 4 GiB, so a
  // text (always in the source) lies behind its node, the parent behind
  // it, the children, siblings and attributes ahead; 0 means none.
  uint32_t m_tagBack = 0;
  uint32_t m_tagLength = 0;
  uint32_t m_textBack = 0;
  uint32_t m_textLength = 0;
  uint32_t m_parentBack = 0;
  uint32_t m_childAhead = 0;
  uint32_t m_siblingAhead = 0;
  uint32_t m_attributesAhead = 0;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_NODE_H_
