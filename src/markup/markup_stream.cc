/*
 * Finds where partly read text can be cut behind a tag, and grows the window that holds it.
 */
#include "markup/markup_stream.h"

namespace vantry {

size_t FindStretchEnd(const char* bytes, size_t filled) {
  size_t i = filled;
  while (i > 0 && bytes[i - 1] != '>') --i;
  if (i == 0) return 0;
  size_t gtAt = i - 1;
  // Steps back bracket by bracket: in "<a>b>c" the last ">" has another ">" before it, so the cut
  // falls behind "<a>", at 3.
  for (;;) {
    size_t j = gtAt;
    while (j > 0 && bytes[j - 1] != '<' && bytes[j - 1] != '>') --j;
    // Before the first bracket the bytes are outside a tag: a ">" there
    // closes none.
    if (j == 0) return 0;
    if (bytes[j - 1] == '<') return gtAt + 1;
    gtAt = j - 1;
  }
}

size_t CMarkupWindow::s_initialRoom = CMarkupWindow::kInitialRoom;

void CMarkupWindow::Grow() {
  const size_t room = m_room == 0 ? s_initialRoom : m_room * 2;
  if (room < m_room || room > static_cast<size_t>(-1) - kScanTrailing) {
    throw std::bad_alloc();
  }
  // When this fails the old block is still held by m_bytes and m_room is unchanged.
  void* grown = std::realloc(m_bytes, room + kScanTrailing);
  if (grown == nullptr) throw std::bad_alloc();
  m_bytes = static_cast<char*>(grown);
  std::memset(m_bytes + m_room, 0, room + kScanTrailing - m_room);
  m_room = room;
}

}  // namespace vantry
