// The parsed old history file: owns the whole tree of CXmlNode and the copy
// of the source text that the nodes view. Load never reports a syntax error;
// a file that does not exist parses as empty text.
#ifndef VANTRY_MARKUP_XML_DOCUMENT_H_
#define VANTRY_MARKUP_XML_DOCUMENT_H_

#include <cstddef>
#include <string_view>

#include "markup/attribute_list.h"
#include "markup/markup_arena.h"
#include "markup/xml_node.h"
#include "platform/critical_section.h"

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
  // Always returns 1; text may view this document's own tree. Throws
  // std::bad_alloc when memory runs out (the tree is then partly built).
  int Parse(std::string_view text);

  // Never null; valid until the document is reset or destroyed; never
  // deleted by the caller.
  const CXmlNode* GetRoot() const { return &m_root; }

  // Elements in the tree, the root included.
  size_t GetNodeCount() const { return m_nodeCount; }

  // Empties the tree: the root loses its name, texts, attributes and
  // children, and every pointer and view handed out dies.
  void Reset();

 private:
  // Takes block (std::malloc, size bytes of text, then at least 9 more
  // bytes of room) as the new source and parses it.
  void ParseBlock(char* block, size_t size);
  void ParseSource();

  // The text being parsed, ended by a ">" sentinel that the scan stops at.
  char* m_source = nullptr;
  size_t m_sourceSize = 0;
  MarkupArena m_arena;
  AttributeList m_rootAttributes;
  CXmlNode::Attributes m_rootAttributeView;
  CXmlNode m_root;
  CXmlNode* m_current = &m_root;
  size_t m_nodeCount = 1;
  CCriticalSection m_lock;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_DOCUMENT_H_
