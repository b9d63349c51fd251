/*
 * Searches a node's attributes and children in document order, and cuts raw attribute text into
 * name and value views for an AttributeList.
 */
#include "markup/xml_node.h"

#include "markup/markup_text.h"
#include "platform/gbk.h"

namespace vantry {

// An attribute with an empty value gives the same result as a missing one; GetAttributeAt tells
// them apart.
std::string_view CXmlNode::GetAttribute(std::string_view name) const {
  const Attributes* a = GetAttributes();
  if (a == nullptr) return {};
  for (size_t i = 0; i < a->count; ++i) {
    const XmlAttribute pair = a->At(i);
    if (pair.name == name) return pair.value;
  }
  return {};
}

const CXmlNode* CXmlNode::FindChild(const CXmlNode& parent,
                                    std::string_view name) {
  for (const CXmlNode* c = parent.FirstChild(); c; c = c->NextSibling()) {
    if (MbsIEquals(c->GetTag(), name)) return c;
  }
  return nullptr;
}

void CXmlNode::ParseAttributes(std::string_view text,
                               AttributeList& attributes) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t equals = text.find('=', pos);
    if (equals == std::string_view::npos) return;
    const std::string_view name =
        TrimMarkupSpace(text.substr(pos, equals - pos));
    // Whatever stands between "=" and the opening quote is skipped.
    const size_t open = text.find('"', equals + 1);
    if (open == std::string_view::npos) {
      attributes.Set(name, {});
      return;
    }
    const size_t close = text.find('"', open + 1);
    // An unclosed quote takes the rest of the text as the value, so nothing is left to scan.
    if (close == std::string_view::npos) {
      attributes.Set(name, text.substr(open + 1));
      return;
    }
    attributes.Set(name, text.substr(open + 1, close - open - 1));
    // Resuming behind the closing quote moves pos forward every round. In x="1" y="2" the second
    // round starts at 5, and the name is trimmed to y.
    pos = close + 1;
  }
}

}  // namespace vantry
