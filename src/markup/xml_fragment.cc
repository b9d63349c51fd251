#include "markup/xml_fragment.h"

#include <cstring>
#include <new>

namespace vantry {
namespace {

// Tag names and most values are short: copied without a call, the last
// chunk overlapping the one before (a DLL's memcpy is the host's, reached
// through an import, and these are several calls an element).
void CopyBytes(char* out, const char* in, size_t n) {
  if (n >= 16) {
    std::memcpy(out, in, n);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n != 0) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}

}  // namespace

void CXmlFragment::Begin() {
  // The bytes stay, as room for the next element: only m_textEnd of them
  // are in use, and growing by a resize would zero-fill them each time.
  m_textEnd = 0;
  m_entries.clear();
}

uint32_t CXmlFragment::AppendBytes(std::string_view bytes) {
  const size_t at = m_textEnd;
  if (bytes.size() > 0xFFFFFFFFu - at) throw std::bad_alloc();
  if (m_bytes.size() < at + bytes.size()) Grow(at + bytes.size());
  CopyBytes(m_bytes.data() + at, bytes.data(), bytes.size());
  m_textEnd = at + bytes.size();
  return static_cast<uint32_t>(at);
}

void CXmlFragment::Grow(size_t bytes) {
  // At least doubled: an item's texts arrive a piece at a time.
  size_t size = m_bytes.size() < 256 ? 256 : 2 * m_bytes.size();
  if (size < bytes) size = bytes;
  m_bytes.resize(size);
}

void CXmlFragment::AddChild(std::string_view tag) {
  const uint32_t tagAt = AppendBytes(tag);
  m_entries.push_back(
      Entry{tagAt, static_cast<uint32_t>(tag.size()), 0, 0, false});
  m_lastChild = m_entries.size() - 1;
}

void CXmlFragment::AddGrandchild(std::string_view tag) {
  const uint32_t tagAt = AppendBytes(tag);
  m_entries.push_back(
      Entry{tagAt, static_cast<uint32_t>(tag.size()), 0, 0, true});
  m_lastGrandchild = m_entries.size() - 1;
}

void CXmlFragment::SetText(Entry& entry, std::string_view text) {
  // The element being read is nearly always the one whose text was kept
  // last: its old text makes room for the new.
  if (entry.textLength != 0 && entry.textAt + entry.textLength == m_textEnd) {
    m_textEnd = entry.textAt;
  }
  entry.textLength = static_cast<uint32_t>(text.size());
  entry.textAt = text.empty() ? 0 : AppendBytes(text);
}

void CXmlFragment::SetChildText(std::string_view text) {
  SetText(m_entries[m_lastChild], text);
}

void CXmlFragment::SetGrandchildText(std::string_view text) {
  SetText(m_entries[m_lastGrandchild], text);
}

const CXmlNode& CXmlFragment::Build() {
  const size_t align = sizeof(CXmlNode);
  const size_t nodesAt = (m_textEnd + align - 1) / align * align;
  const size_t bytes = nodesAt + (1 + m_entries.size()) * sizeof(CXmlNode);
  if (bytes > 0xFFFFFFFFu) throw std::bad_alloc();
  // Nodes need 4-byte alignment only, which the block's start has.
  if (m_bytes.size() < bytes) Grow(bytes);
  char* const block = m_bytes.data();
  auto nodeAt = [&](size_t i) {
    return reinterpret_cast<CXmlNode*>(block + nodesAt + i * sizeof(CXmlNode));
  };
  auto distance = [](const void* from, const void* to) {
    return static_cast<uint32_t>(static_cast<const char*>(to) -
                                 static_cast<const char*>(from));
  };
  CXmlNode* const element = new (nodeAt(0)) CXmlNode();
  CXmlNode* lastChild = nullptr;
  CXmlNode* lastGrandchild = nullptr;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    CXmlNode* const node = new (nodeAt(i + 1)) CXmlNode();
    node->m_tagLength = e.tagLength;
    node->m_tagBack = e.tagLength ? distance(block + e.tagAt, node) : 0;
    node->m_textLength = e.textLength;
    node->m_textBack = e.textLength ? distance(block + e.textAt, node) : 0;
    if (!e.grandchild) {
      node->m_parentBack = distance(element, node);
      if (lastChild != nullptr) {
        lastChild->m_siblingAhead = distance(lastChild, node);
      } else {
        element->m_childAhead = distance(element, node);
      }
      lastChild = node;
      lastGrandchild = nullptr;
    } else {
      node->m_parentBack = distance(lastChild, node);
      if (lastGrandchild != nullptr) {
        lastGrandchild->m_siblingAhead = distance(lastGrandchild, node);
      } else {
        lastChild->m_childAhead = distance(lastChild, node);
      }
      lastGrandchild = node;
    }
  }
  return *element;
}

}  // namespace vantry
