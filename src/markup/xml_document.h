// The parsed old history file: owns the whole tree of CXmlNode and the copy
// of the source text that the nodes view. Load never reports a syntax error;
// a file that does not exist parses as empty text.
#ifndef VANTRY_MARKUP_XML_DOCUMENT_H_
#define VANTRY_MARKUP_XML_DOCUMENT_H_

#include <string>
#include <string_view>

#include "markup/xml_node.h"

namespace vantry {

class CXmlDocument {
 public:
  CXmlDocument();
  virtual ~CXmlDocument();
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // Reads the file whole and parses it. Returns 1 when it parsed (also for a
  // file that does not exist: empty text), 0 when a file that exists cannot
  // be opened, measured or read, or the read buffer cannot be had; the tree
  // is then left as it was.
  int Load(const char* path);

  // Replaces the tree with the tree of text (taken up to its first NUL).
  // Always returns 1.
  int Parse(std::string_view text);

  // Never null; valid until the document is reset or destroyed; never
  // deleted by the caller.
  const CXmlNode* GetRoot() const { return &m_root; }

  void Reset();

 private:
  std::string m_source;
  CXmlNode m_root;
  CXmlNode* m_current = &m_root;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_DOCUMENT_H_
