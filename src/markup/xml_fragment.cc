#include "markup/xml_fragment.h"

#include <new>

namespace vantry {

CXmlFragment::CXmlFragment() : m_bytes(256), m_room(256), m_entries(32) {}

void CXmlFragment::Grow(size_t more) {
  // At least doubled: an item's texts arrive a piece at a time.
  if (more > 0xFFFFFFFFu - m_textEnd) throw std::bad_alloc();
  size_t size = m_room > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * m_room;
  if (size < m_textEnd + more) size = m_textEnd + more;
  m_bytes.resize(size);
  m_room = size;
}

void CXmlFragment::GrowEntries() { m_entries.resize(2 * m_entries.size()); }

}  // namespace vantry
