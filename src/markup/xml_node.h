// One element of the old history markup: its name, attribute text and
// attributes, its trimmed text and its children in document order. Nodes
// are built only by CXmlDocument's parser and are read-only afterwards.
#ifndef VANTRY_MARKUP_XML_NODE_H_
#define VANTRY_MARKUP_XML_NODE_H_

#include <string_view>

namespace vantry {

class CXmlNode {
 public:
  CXmlNode();
  virtual ~CXmlNode();
  CXmlNode(const CXmlNode&) = delete;
  CXmlNode& operator=(const CXmlNode&) = delete;

  // Views stay valid until the owning document is reset or destroyed.
  std::string_view GetTag() const;
  std::string_view GetText() const;
  std::string_view GetAttributeText() const;
  // Exact (case-sensitive) name lookup; empty when absent.
  std::string_view GetAttribute(std::string_view name) const;

  // First child of parent whose tag equals name, compared case-insensitively
  // (GBK-aware); null when there is none. Borrowed pointer.
  static const CXmlNode* FindChild(const CXmlNode& parent,
                                   std::string_view name);

  // Children in document order: for (c = FirstChild(); c; c = c->NextSibling())
  const CXmlNode* FirstChild() const;
  const CXmlNode* NextSibling() const;
  const CXmlNode* Parent() const;

 private:
  friend class CXmlDocument;
  // Representation is the markup reader's own business.
  std::string_view m_tag;
  std::string_view m_text;
  std::string_view m_attributeText;
  CXmlNode* m_parent = nullptr;
  CXmlNode* m_firstChild = nullptr;
  CXmlNode* m_lastChild = nullptr;
  CXmlNode* m_nextSibling = nullptr;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_NODE_H_
