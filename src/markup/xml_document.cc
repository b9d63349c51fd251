#include "markup/xml_document.h"

namespace vantry {

CXmlDocument::CXmlDocument() = default;
CXmlDocument::~CXmlDocument() = default;

int CXmlDocument::Load(const char*) { return Parse({}); }

int CXmlDocument::Parse(std::string_view) {
  Reset();
  return 1;
}

void CXmlDocument::Reset() { m_current = &m_root; }

}  // namespace vantry
