// CXmlFragment: one element and the part of its subtree that a reader of
// it looks at (its children, and below each child the children that are
// wanted), built from pieces while the markup streams by. The pieces are
// read back in document order as they were given: no tree of nodes is
// built, since the one reader goes through the children once.
#ifndef VANTRY_MARKUP_XML_FRAGMENT_H_
#define VANTRY_MARKUP_XML_FRAGMENT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vantry {

class CXmlFragment {
 public:
  CXmlFragment();

  // Starts a new element without tag, text or children; the views read
  // before die.
  void Begin() {
    // The room stays for the next element: an item's pieces arrive a few
    // bytes at a time, and growing again would copy them.
    m_textEnd = 0;
    m_count = 0;
  }
  // Every tag and text given must have kReadSlack bytes readable past its
  // end unless it is empty (as the scan's views have: the stretch or the
  // room behind it).
  static constexpr size_t kReadSlack = 16;

  // A new last child of the element, with an empty text.
  void AddChild(std::string_view tag) { AddEntry(tag, false); }
  // A new last child of the last child. REQUIRES: a child.
  void AddGrandchild(std::string_view tag) { AddEntry(tag, true); }
  // The text of the last child, or of its last child, becomes text (a text
  // replaced again costs no more room). REQUIRES: such an element.
  void SetChildText(std::string_view text) {
    SetText(m_entries[m_lastChild], text);
  }
  void SetGrandchildText(std::string_view text) {
    SetText(m_entries[m_lastGrandchild], text);
  }

  // The element as it stands, for reading: valid until Begin or the
  // fragment's end. The Add and Set calls throw std::bad_alloc when memory
  // runs out (or an element's texts would pass 4 GiB).
  const CXmlFragment& Build() const { return *this; }

  // The children and grandchildren in document order: a grandchild follows
  // its parent and the parent's earlier grandchildren.
  size_t Count() const { return m_count; }
  bool IsGrandchild(size_t i) const { return m_entries[i].grandchild; }
  std::string_view Tag(size_t i) const {
    return {m_bytes.data() + m_entries[i].tagAt, m_entries[i].tagLength};
  }
  std::string_view Text(size_t i) const {
    return {m_bytes.data() + m_entries[i].textAt, m_entries[i].textLength};
  }

 private:
  struct Entry {
    uint32_t tagAt;
    uint32_t tagLength;
    uint32_t textAt;
    uint32_t textLength;
    bool grandchild;
  };

  void AddEntry(std::string_view tag, bool grandchild) {
    if (m_count == m_entries.size()) GrowEntries();
    Entry& e = m_entries[m_count];
    e.tagAt = AppendBytes(tag);
    e.tagLength = static_cast<uint32_t>(tag.size());
    e.textAt = 0;
    e.textLength = 0;
    e.grandchild = grandchild;
    if (grandchild) {
      m_lastGrandchild = m_count;
    } else {
      m_lastChild = m_count;
    }
    ++m_count;
  }

  void SetText(Entry& entry, std::string_view text) {
    // The element being read is nearly always the one whose text was kept
    // last: its old text makes room for the new.
    if (entry.textLength != 0 && entry.textAt + entry.textLength == m_textEnd) {
      m_textEnd = entry.textAt;
    }
    entry.textAt = AppendBytes(text);
    entry.textLength = static_cast<uint32_t>(text.size());
  }

  // Where bytes were put, behind the texts so far.
  uint32_t AppendBytes(std::string_view bytes) {
    const size_t at = m_textEnd;
    const size_t n = bytes.size();
    if (n > m_room - at) Grow(n);
    char* const out = m_bytes.data() + at;
    const char* const in = bytes.data();
    // In chunks of sixteen bytes, which may pass the end of both: most tag
    // names and many values take one, and a copy by its exact length
    // branches on lengths that change from text to text.
    if (n != 0) {
      size_t i = 0;
      do {
        std::memcpy(out + i, in + i, 16);
        i += 16;
      } while (i < n);
    }
    m_textEnd = at + n;
    return static_cast<uint32_t>(at);
  }

  void Grow(size_t more);
  void GrowEntries();

  // The texts: only the first m_textEnd bytes are in use, the rest up to
  // m_room is room kept from earlier elements (m_room stays below 4 GiB),
  // and kReadSlack bytes behind it take the chunks that pass the end.
  std::vector<char> m_bytes;
  size_t m_room = 0;
  size_t m_textEnd = 0;
  std::vector<Entry> m_entries;  // the first m_count in use
  size_t m_count = 0;
  size_t m_lastChild = 0;
  size_t m_lastGrandchild = 0;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_XML_FRAGMENT_H_
