#include "markup/xml_node.h"

#include "platform/gbk.h"

namespace vantry {

CXmlNode::CXmlNode() = default;
CXmlNode::~CXmlNode() = default;

std::string_view CXmlNode::GetTag() const { return m_tag; }
std::string_view CXmlNode::GetText() const { return m_text; }
std::string_view CXmlNode::GetAttributeText() const { return m_attributeText; }
std::string_view CXmlNode::GetAttribute(std::string_view) const { return {}; }

const CXmlNode* CXmlNode::FindChild(const CXmlNode& parent,
                                    std::string_view name) {
  for (const CXmlNode* c = parent.FirstChild(); c; c = c->NextSibling()) {
    if (MbsICmp(c->m_tag, name) == 0) return c;
  }
  return nullptr;
}

const CXmlNode* CXmlNode::FirstChild() const { return m_firstChild; }
const CXmlNode* CXmlNode::NextSibling() const { return m_nextSibling; }
const CXmlNode* CXmlNode::Parent() const { return m_parent; }

}  // namespace vantry
