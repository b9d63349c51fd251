// The parsed old history file: owns the source text and the whole tree of
// CXmlNode that views it, one block for both. Load never reports a syntax
// error; a file that does not exist parses as empty text.
#ifndef VANTRY_MARKUP_XML_DOCUMENT_H_
#define VANTRY_MARKUP_XML_DOCUMENT_H_

#include <cstddef>
#include <string_view>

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
  // is then left as it was. Throws std::bad_alloc as Parse does. Unlike
  // Parse it gathers the texts the tree views at the front of the file's
  // bytes as it goes (a tag name seen again is shared), and gives the pages
  // of the markup behind them back to the system: the tree is the same,
  // its memory smaller.
  int Load(const char* path);

  // Replaces the tree with the tree of text (taken up to its first NUL).
  // Always returns 1; text may view this document's own tree. Throws
  // std::bad_alloc when memory runs out or the text and its tree would
  // pass 4 GiB (the tree is then partly built).
  int Parse(std::string_view text);

  // Never null; valid until the document is reset or destroyed; never
  // deleted by the caller.
  const CXmlNode* GetRoot() const { return m_root; }

  // Elements in the tree, the root included.
  size_t GetNodeCount() const { return m_nodeCount; }

  // Empties the tree: the root loses its name, texts, attributes and
  // children, and every pointer and view handed out dies (the root's
  // too: GetRoot then gives an empty one).
  void Reset();

 private:
  // Takes block (std::malloc, capacity bytes: size bytes of text, then
  // room for the sentinel and more) as the new source and parses it.
  void ParseBlock(char* block, size_t size, size_t capacity, bool gather);
  template <bool gather>
  class TreeSink;
  template <bool gather>
  void ParseSource();
  // Makes room for bytes more of tree behind m_used; the block may move.
  void Grow(size_t bytes);

  // One block: the text being parsed, ended by a ">" sentinel that the scan
  // stops at, then the tree, root first, from m_treeBegin to m_used.
  char* m_source = nullptr;
  size_t m_sourceSize = 0;
  size_t m_treeBegin = 0;
  size_t m_used = 0;
  size_t m_capacity = 0;
  CXmlNode m_emptyRoot;
  CXmlNode* m_root = &m_emptyRoot;
  size_t m_nodeCount = 1;
  CCriticalSection m_lock;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_DOCUMENT_H_
