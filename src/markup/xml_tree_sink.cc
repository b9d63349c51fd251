// The tree builder: the sink of the one-pass scan that builds a
// CXmlDocument's tree behind its source, node by node, keeping the texts
// it views in the source and sharing the short ones that repeat.
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "markup/markup_scan.h"
#include "markup/markup_text.h"
#include "markup/xml_document.h"
#include "platform/page_advice.h"

namespace vantry {
namespace {

static_assert(sizeof(CXmlNode) == 32, "a node is 32 bytes on every build");

// The source's pages behind the scan go back in steps of this many bytes,
// whole huge pages, so none of them is split.
constexpr size_t kReleaseStep = 2 * kHugePageSize;
constexpr uintptr_t kReleaseAlign = kHugePageSize;

// Copies n bytes from `from` down to dst < from. With 16 bytes or more
// between them a 16-byte step may run past the end: its writes stay below
// from + n and its reads inside the room behind the source.
inline void CopyDown(char* dst, const char* from, size_t n) {
  if (from - dst < 16) {
    std::memmove(dst, from, n);
    return;
  }
  for (size_t i = 0; i < n; i += 16) std::memcpy(dst + i, from + i, 16);
}

// Texts up to this long are looked up among those kept before: tag names
// up to kSharedLength, values up to kSharedValueLength (the Base64 of a
// wrapped one-character value: flags and small numbers repeat in every
// item, longer values seldom enough that the look-up costs more than the
// copy it saves).
constexpr size_t kSharedLength = 24;
constexpr size_t kSharedValueLength = 8;
constexpr size_t kSharedSlots = 256;

struct KeptText {
  size_t at = 0;
  size_t length = 0;
};

// The first n bytes in memory order of a word read from memory.
// REQUIRES: 0 < n < 8.
inline uint64_t FirstBytes(uint64_t word, size_t n) {
  const unsigned bits = static_cast<unsigned>(n) * 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return word & (~uint64_t{0} << (64 - bits));
#else
  return word & ~(~uint64_t{0} << bits);
#endif
}

// REQUIRES: 0 < text.size() <= kSharedLength, and 8 bytes readable from
// text.data() (every text lies in the block, well before the room behind
// the source ends): a short text is read as one word, not byte by byte.
inline size_t SharedSlot(std::string_view text) {
  uint64_t head;
  uint64_t tail;
  std::memcpy(&head, text.data(), 8);
  if (text.size() < 8) {
    head = FirstBytes(head, text.size());
    tail = head;
  } else {
    std::memcpy(&tail, text.data() + text.size() - 8, 8);
  }
  const uint64_t h =
      ((head >> 24) + (tail << 1) + text.size()) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 56) & (kSharedSlots - 1);
}

// Whether the n bytes at a and b are equal, a word at a time. REQUIRES:
// 0 < n <= kSharedLength, and both readable up to a multiple of 8 past n
// (both lie in the block, well before the room behind the source ends).
inline bool SameShort(const char* a, const char* b, size_t n) {
  uint64_t differ = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  if (i < n) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= FirstBytes(x ^ y, n - i);
  }
  return differ == 0;
}

// Source offsets of one pair, taken before the block can move.
struct PairAt {
  size_t nameAt;
  size_t nameLength;
  size_t valueAt;
  size_t valueLength;
};

}  // namespace

// Builds the tree behind the source as the scan hands out texts and tags,
// with the current element as the cursor. Positions in the source are
// offsets wherever the block may move (a new node may move it).
template <bool gather>
class CXmlDocument::TreeSink {
 public:
  explicit TreeSink(CXmlDocument& document)
      : m_document(document),
        m_src(document.m_source),
        m_next(m_src + document.m_used),
        m_limit(m_src + document.m_capacity),
        m_end(document.m_sourceSize),
        m_nextRelease(kReleaseStep) {
    m_root = new (Allocate(sizeof(CXmlNode))) CXmlNode();
    m_document.m_root = m_root;
    m_current = m_root;
  }

  char* Base() const { return m_src; }

  void SetText(std::string_view text) {
    text = KeepShared(text, false);
    m_current->m_textLength = static_cast<uint32_t>(text.size());
    m_current->m_textBack = text.empty() ? 0 : Distance(text.data(), m_current);
  }

  void Open(std::string_view tag, bool closeAtOnce) {
    std::string_view name;
    std::string_view attributeText;
    SplitOpeningTag(tag, &name, &attributeText);
    name = KeepShared(name, true);
    attributeText = Keep(attributeText);
    const size_t nameAt = name.empty() ? 0 : OffsetOf(name.data());
    const size_t attributeAt =
        attributeText.empty() ? 0 : OffsetOf(attributeText.data());
    if (!m_rootNamed) {
      // Until an element with a name comes, each one is the root again;
      // its pairs add to those the root has.
      m_root->m_tagLength = static_cast<uint32_t>(name.size());
      m_root->m_tagBack = name.empty() ? 0 : Distance(name.data(), m_root);
      m_rootAttributeLength = attributeText.size();
      m_rootAttributeAt = attributeAt;
      if (!attributeText.empty()) {
        CXmlNode::ParseAttributes(attributeText, m_rootAttributes);
      }
      if (!name.empty()) FinishRoot();
    } else {
      size_t bytes = sizeof(CXmlNode);
      if (!attributeText.empty()) {
        m_attributes.Clear();
        CXmlNode::ParseAttributes(attributeText, m_attributes);
        TakePairs(m_attributes);
        bytes += AttributeBytes();
      }
      char* const at = Allocate(bytes);  // every view above may be stale
      auto* node = new (at) CXmlNode();
      ++m_nodeCount;
      // Every field at once, so the stores merge.
      node->m_tagBack =
          name.empty() ? 0 : static_cast<uint32_t>(OffsetOf(at) - nameAt);
      node->m_tagLength = static_cast<uint32_t>(name.size());
      node->m_textBack = 0;
      node->m_textLength = 0;
      node->m_parentBack = Distance(m_current, node);
      node->m_childAhead = 0;
      node->m_siblingAhead = 0;
      node->m_attributesAhead = 0;
      if (!attributeText.empty()) {
        WriteAttributes(at + sizeof(CXmlNode), attributeAt,
                        attributeText.size());
        node->m_attributesAhead = sizeof(CXmlNode);
      }
      if (m_lastChild != nullptr) {
        m_lastChild->m_siblingAhead = Distance(m_lastChild, node);
      } else {
        m_current->m_childAhead = Distance(m_current, node);
      }
      m_current = node;
      m_lastChild = nullptr;
    }
    if (closeAtOnce) Close();
  }

  void Close() {
    const uint32_t back = m_current->m_parentBack;
    if (back != 0) {
      m_lastChild = m_current;
      m_current = reinterpret_cast<CXmlNode*>(
          reinterpret_cast<char*>(m_current) - back);
    }
  }

  // Written over the tag, or where the kept texts end: behind them lies
  // nothing that is still needed, up to the end of this tag.
  char* TagRoom(size_t tagAt) const {
    return gather ? m_src + m_kept : m_src + tagAt;
  }

  void Passed(size_t resume) {
    if (gather && resume >= m_nextRelease) {
      Release(resume);
      m_nextRelease = resume + kReleaseStep;
    }
  }

  void Finish() {
    if (!m_rootNamed) FinishRoot();
    if (gather) Release(m_end);
    m_document.m_used = OffsetOf(m_next);
    m_document.m_nodeCount = m_nodeCount;
  }

 private:
  size_t OffsetOf(const void* p) const {
    return static_cast<size_t>(static_cast<const char*>(p) - m_src);
  }
  static uint32_t Distance(const void* from, const void* to) {
    return static_cast<uint32_t>(static_cast<const char*>(to) -
                                 static_cast<const char*>(from));
  }

  char* Allocate(size_t bytes) {
    if (bytes > static_cast<size_t>(m_limit - m_next)) {
      const size_t rootAt = m_root ? OffsetOf(m_root) : 0;
      const size_t currentAt = m_current ? OffsetOf(m_current) : 0;
      const size_t lastChildAt = m_lastChild ? OffsetOf(m_lastChild) : 0;
      m_document.m_used = OffsetOf(m_next);
      m_document.m_nodeCount = m_nodeCount;
      m_document.Grow(bytes);
      m_src = m_document.m_source;
      m_next = m_src + m_document.m_used;
      m_limit = m_src + m_document.m_capacity;
      if (m_root) m_root = reinterpret_cast<CXmlNode*>(m_src + rootAt);
      if (m_current) {
        m_current = reinterpret_cast<CXmlNode*>(m_src + currentAt);
      }
      if (m_lastChild) {
        m_lastChild = reinterpret_cast<CXmlNode*>(m_src + lastChildAt);
      }
    }
    char* at = m_next;
    m_next += bytes;
    return at;
  }

  // The texts that nodes view are gathered at the front of the source as
  // the scan passes them (each moves down, never up over an unread byte),
  // so what lies between them and the scan is markup that nothing views,
  // and its pages can go back while the rest is parsed.
  std::string_view Keep(std::string_view text) {
    if (!gather || text.empty()) return text;
    char* const dst = m_src + m_kept;
    if (dst != text.data()) CopyDown(dst, text.data(), text.size());
    m_kept += text.size();
    return {dst, text.size()};
  }

  // The last few tag names and short texts kept, by a hash of their first
  // and last bytes: a history repeats the same few names, and the same few
  // short values, in every item. A text seen again views the copy kept
  // before.
  std::string_view KeepShared(std::string_view text, bool isName) {
    if (!gather || text.empty()) return text;
    if (text.size() > (isName ? kSharedLength : kSharedValueLength)) {
      return Keep(text);
    }
    KeptText& slot = (isName ? m_sharedNames : m_shared)[SharedSlot(text)];
    if (slot.length == text.size() &&
        SameShort(m_src + slot.at, text.data(), text.size())) {
      return {m_src + slot.at, text.size()};
    }
    const std::string_view copy = Keep(text);
    slot.at = OffsetOf(copy.data());
    slot.length = copy.size();
    return copy;
  }

  // Gives back the whole huge pages between the kept texts and `upTo`.
  // Those that the kept texts will likely reach by the end (as many as
  // they are of the source so far) stay: giving them back now would only
  // fault them in again.
  void Release(size_t upTo) {
    const auto expected = static_cast<size_t>(static_cast<uint64_t>(m_kept) *
                                              m_end / (upTo ? upTo : 1));
    const size_t keepTo =
        upTo == m_end ? m_kept : std::max(m_kept, expected + kReleaseStep);
    const uintptr_t blockAt = reinterpret_cast<uintptr_t>(m_src);
    const uintptr_t from =
        (blockAt + std::max(keepTo, m_released) + kReleaseAlign - 1) &
        ~(kReleaseAlign - 1);
    const uintptr_t to = (blockAt + upTo) & ~(kReleaseAlign - 1);
    if (to > from) {
      ReleasePages(reinterpret_cast<void*>(from), to - from);
      // The next step starts where this one ended, not at upTo: the part
      // of a huge page left here goes with the next.
      m_released = static_cast<size_t>(to - blockAt);
    }
  }

  // The source offsets of the pairs, for a header written after the block
  // may have moved.
  void TakePairs(const AttributeList& list) {
    m_pairs.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      const XmlAttribute& a = list.data()[i];
      m_pairs.push_back(
          {a.name.empty() ? 0 : OffsetOf(a.name.data()), a.name.size(),
           a.value.empty() ? 0 : OffsetOf(a.value.data()), a.value.size()});
    }
  }
  size_t AttributeBytes() const {
    return sizeof(CXmlNode::Attributes) +
           m_pairs.size() * sizeof(CXmlNode::Pair);
  }
  // Writes the header at `at` for the attribute text at textAt and the
  // pairs taken last.
  void WriteAttributes(char* at, size_t textAt, size_t textLength) {
    auto* header = new (at) CXmlNode::Attributes();
    const size_t headerAt = OffsetOf(at);
    header->textLength = static_cast<uint32_t>(textLength);
    header->textBack =
        textLength ? static_cast<uint32_t>(headerAt - textAt) : 0;
    header->count = static_cast<uint32_t>(m_pairs.size());
    auto* out = reinterpret_cast<CXmlNode::Pair*>(header + 1);
    for (const PairAt& p : m_pairs) {
      out->nameLength = static_cast<uint32_t>(p.nameLength);
      out->nameBack =
          p.nameLength ? static_cast<uint32_t>(headerAt - p.nameAt) : 0;
      out->valueLength = static_cast<uint32_t>(p.valueLength);
      out->valueBack =
          p.valueLength ? static_cast<uint32_t>(headerAt - p.valueAt) : 0;
      ++out;
    }
  }
  // The root's pairs are final once it has a name (or the text ends).
  void FinishRoot() {
    m_rootNamed = true;
    if (m_rootAttributeLength == 0 && m_rootAttributes.empty()) return;
    TakePairs(m_rootAttributes);
    char* at = Allocate(AttributeBytes());
    WriteAttributes(at, m_rootAttributeAt, m_rootAttributeLength);
    m_root->m_attributesAhead = Distance(m_root, at);
  }

  CXmlDocument& m_document;
  // The block as the scan sees it; the document's m_used and m_nodeCount
  // are brought up to date before it can move and at the end.
  char* m_src;
  char* m_next;
  char* m_limit;
  const size_t m_end;
  size_t m_nodeCount = 1;
  CXmlNode* m_root = nullptr;
  CXmlNode* m_current = nullptr;
  // The last child of m_current: children are only ever appended, and when
  // m_current closes it is its parent's last child.
  CXmlNode* m_lastChild = nullptr;

  bool m_rootNamed = false;
  size_t m_rootAttributeAt = 0;
  size_t m_rootAttributeLength = 0;
  AttributeList m_rootAttributes;
  AttributeList m_attributes;
  std::vector<PairAt> m_pairs;

  size_t m_kept = 0;
  size_t m_released = 0;  // the pages between m_kept and here went back
  size_t m_nextRelease;
  KeptText m_shared[kSharedSlots];
  KeptText m_sharedNames[kSharedSlots];
};

template <bool gather>
void CXmlDocument::ParseSource() {
  TreeSink<gather> sink(*this);
  ScanMarkup(sink, m_sourceSize);
  sink.Finish();
}

template void CXmlDocument::ParseSource<true>();
template void CXmlDocument::ParseSource<false>();

}  // namespace vantry
