#include "markup/xml_fragment.h"

#include <new>

namespace vantry {

CXmlFragment::CXmlFragment()
    : m_bytes(256 + kReadSlack), m_room(256), m_entries(32) {}

void CXmlFragment::Grow(size_t more) {
  // At least doubled: an item's texts arrive a piece at a time.
  if (more > 0xFFFFFFFFu - m_textEnd) throw std::bad_alloc();
  size_t size = m_room > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * m_room;
  if (size < m_textEnd + more) size = m_textEnd + more;
  if (size > static_cast<size_t>(-1) - kReadSlack) throw std::bad_alloc();
  m_bytes.resize(size + kReadSlack);
  m_room = size;
}

void CXmlFragment::GrowEntries() { m_entries.resize(2 * m_entries.size()); }

}  // namespace vantry
