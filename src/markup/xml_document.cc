#include "markup/xml_document.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/bracket_scan.h"
#include "markup/classify_tag.h"
#include "markup/markup_text.h"
#include "platform/exclusive_file.h"
#include "platform/process_heap.h"
#include "platform/word_scan.h"

namespace vantry {
namespace {

// Room behind the source: the sentinel, then enough for a 16-byte read
// that starts at the sentinel.
constexpr size_t kSourceTrailing = 16;

// Every distance in the tree is 32 bits.
constexpr size_t kMaxBlock = 0xFFFFFFFFu;

// The room asked for the tree behind a source of length bytes: a history
// file needs about two thirds of its size, so this rarely grows.
size_t TreeRoom(uint64_t length) {
  const uint64_t room = length / 4 * 3 + 4096;
  return room > kMaxBlock ? kMaxBlock : static_cast<size_t>(room);
}

struct FreeBlock {
  void operator()(char* p) const { std::free(p); }
};

size_t LengthToNul(const char* text, size_t size) {
  if (size == 0) return 0;
  const void* nul = std::memchr(text, '\0', size);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
}

// Copies src (size bytes) to dst up to its first NUL and returns the bytes
// copied: one pass that reads the text once.
size_t CopyToNul(char* dst, const char* src, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const int nul = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
    if (nul != 0) {
      const size_t kept = i + __builtin_ctz(static_cast<unsigned>(nul));
      std::memcpy(dst + i, src + i, kept - i);
      return kept;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), bytes);
  }
#endif
  if (i == size) return size;
  const size_t kept = i + LengthToNul(src + i, size - i);
  std::memcpy(dst + i, src + i, kept - i);
  return kept;
}

static_assert(sizeof(CXmlNode) == 32, "a node is 32 bytes on every build");

// The source's pages behind the scan go back in steps of this many bytes,
// whole huge pages, so none of them is split.
constexpr size_t kReleaseStep = size_t{4} << 20;
constexpr uintptr_t kReleaseAlign = uintptr_t{2} << 20;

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

// The position of the first ' ' in text, or its size. Tag texts are
// short: a word at a time beats a call to memchr and a loop of bytes.
// REQUIRES: text lies in the block (words read past its end stay inside).
inline size_t FindSpace(std::string_view text) {
  constexpr uint64_t kSpaces = RepeatByte<uint64_t>(' ');
  for (size_t i = 0; i < text.size(); i += 8) {
    const size_t at = i + FirstZeroByte(LoadWord(text.data() + i) ^ kSpaces);
    if (at < i + 8) return at < text.size() ? at : text.size();
  }
  return text.size();
}

// Source offsets of one pair, taken before the block can move.
struct PairAt {
  size_t nameAt;
  size_t nameLength;
  size_t valueAt;
  size_t valueLength;
};

}  // namespace

CXmlDocument::CXmlDocument() = default;

CXmlDocument::~CXmlDocument() { std::free(m_source); }

int CXmlDocument::Load(const char* path) {
  char* block = nullptr;
  uint32_t length = 0;
  size_t capacity = 0;
  uint32_t textLength = 0;  // the text ends at the file's first NUL
  switch (ReadWholeFileExclusive(path, kSourceTrailing, &block, &length,
                                 TreeRoom, &capacity, &textLength)) {
    case FileReadStatus::kMissing:
      return Parse({});
    case FileReadStatus::kFailed:
      return 0;
    case FileReadStatus::kRead:
      break;
  }
  ParseBlock(block, textLength, capacity, true);
  return 1;
}

int CXmlDocument::Parse(std::string_view text) {
  // Copied before Reset, which frees the old source that text may view;
  // the search for a NUL goes along with the copy.
  if (text.size() > kMaxBlock) throw std::bad_alloc();
  const size_t size = text.size() + 1 + kSourceTrailing;
  size_t capacity = size + TreeRoom(text.size());
  char* block = static_cast<char*>(std::malloc(capacity));
  if (block == nullptr) {
    capacity = size;
    block = static_cast<char*>(std::malloc(capacity));
  }
  if (block == nullptr) throw std::bad_alloc();
  AdviseLargeBlock(block, capacity);
  ParseBlock(block, CopyToNul(block, text.data(), text.size()), capacity,
             false);
  return 1;
}

void CXmlDocument::ParseBlock(char* block, size_t size, size_t capacity,
                              bool gather) {
  std::unique_ptr<char, FreeBlock> owned(block);
  Reset();
  std::memset(block + size, 0, 1 + kSourceTrailing);
  block[size] = '>';
  m_source = owned.release();
  m_sourceSize = size;
  m_capacity = capacity;
  // The tree starts on a 32-byte boundary, so no node straddles two lines.
  const size_t behind = size + 1 + kSourceTrailing;
  const size_t misalignment =
      (reinterpret_cast<uintptr_t>(block) + behind) % sizeof(CXmlNode);
  m_treeBegin = behind + (misalignment ? sizeof(CXmlNode) - misalignment : 0);
  m_used = m_treeBegin;
  if (gather) {
    ParseSource<true>();
  } else {
    ParseSource<false>();
  }
}

void CXmlDocument::Grow(size_t bytes) {
  if (bytes > kMaxBlock - m_used) throw std::bad_alloc();
  const size_t needed = m_used + bytes;
  const size_t half = m_capacity / 2;
  size_t grown = m_capacity > kMaxBlock - half ? kMaxBlock : m_capacity + half;
  if (grown < needed) grown = needed;
  void* moved = std::realloc(m_source, grown);
  if (moved == nullptr && grown > needed) {
    grown = needed;
    moved = std::realloc(m_source, grown);
  }
  if (moved == nullptr) throw std::bad_alloc();
  m_source = static_cast<char*>(moved);
  m_capacity = grown;
  AdviseLargeBlock(m_source, m_capacity);
  if (m_root != &m_emptyRoot) {
    m_root = reinterpret_cast<CXmlNode*>(m_source + m_treeBegin);
  }
}

void CXmlDocument::Reset() {
  CSingleLock guard(m_lock);
  std::free(m_source);
  m_source = nullptr;
  m_sourceSize = 0;
  m_treeBegin = 0;
  m_used = 0;
  m_capacity = 0;
  m_root = &m_emptyRoot;
  m_nodeCount = 1;
}

// One pass over the source with the current element as the cursor. The
// rules are those of a byte-at-a-time machine (text outside tags is handed
// to the current element, trimmed, at every "<"; every ">" acts on the tag
// collected since the last "<"); the loop jumps from one "<" or ">" to the
// next and views the source wherever the machine's buffer would hold a
// slice of it. Only two things are not slices: a run of text cut by a ">"
// met outside a tag (the run goes on behind it), and a tag with a "<"
// inside it. Both are shorter than the bytes they came from, which nothing
// else views, so they are written over those bytes.
//
// Positions in the source are offsets: a new node may move the block.
template <bool gather>
void CXmlDocument::ParseSource() {
  const size_t end = m_sourceSize;
  // The block as the loop sees it; m_used and m_nodeCount are brought up to
  // date before it can move and at the end.
  char* src = m_source;
  char* next = src + m_used;
  char* limit = src + m_capacity;
  size_t nodeCount = 1;
  CXmlNode* root = nullptr;
  CXmlNode* current = nullptr;
  // The last child of current: children are only ever appended, and when
  // current closes it is its parent's last child.
  CXmlNode* lastChild = nullptr;

  auto offsetOf = [&](const void* p) {
    return static_cast<size_t>(static_cast<const char*>(p) - src);
  };
  auto allocate = [&](size_t bytes) -> char* {
    if (bytes > static_cast<size_t>(limit - next)) {
      const size_t rootAt = root ? offsetOf(root) : 0;
      const size_t currentAt = current ? offsetOf(current) : 0;
      const size_t lastChildAt = lastChild ? offsetOf(lastChild) : 0;
      m_used = offsetOf(next);
      m_nodeCount = nodeCount;
      Grow(bytes);
      src = m_source;
      next = src + m_used;
      limit = src + m_capacity;
      if (root) root = reinterpret_cast<CXmlNode*>(src + rootAt);
      if (current) current = reinterpret_cast<CXmlNode*>(src + currentAt);
      if (lastChild) lastChild = reinterpret_cast<CXmlNode*>(src + lastChildAt);
    }
    char* at = next;
    next += bytes;
    return at;
  };
  auto distance = [](const void* from, const void* to) {
    return static_cast<uint32_t>(static_cast<const char*>(to) -
                                 static_cast<const char*>(from));
  };

  root = new (allocate(sizeof(CXmlNode))) CXmlNode();
  m_root = root;
  current = root;

  bool inSplitRun = false;
  size_t runStart = 0;  // the run cut by ">": joined in place up to runEnd
  size_t runEnd = 0;
  bool rootNamed = false;
  size_t rootAttributeAt = 0;
  size_t rootAttributeLength = 0;
  AttributeList rootAttributes;
  AttributeList attributes;
  std::vector<PairAt> pairs;
  std::string tagText;

  // The texts that nodes view are gathered at the front of the source as
  // the scan passes them (each moves down, never up over an unread byte),
  // so what lies between them and the scan is markup that nothing views,
  // and its pages can go back while the rest is parsed.
  size_t kept = 0;
  size_t released = 0;  // the pages between kept and here went back
  size_t nextRelease = kReleaseStep;
  auto keep = [&](std::string_view text) -> std::string_view {
    if (!gather || text.empty()) return text;
    char* const dst = src + kept;
    if (dst != text.data()) CopyDown(dst, text.data(), text.size());
    kept += text.size();
    return {dst, text.size()};
  };
  // The last few tag names and short texts kept, by a hash of their
  // first and last bytes: a history repeats the same few names, and the
  // same few short values, in every item. A text seen again views the
  // copy kept before.
  KeptText shared[kSharedSlots];
  KeptText sharedNames[kSharedSlots];
  auto keepShared = [&](std::string_view text,
                        bool isName) -> std::string_view {
    if (!gather || text.empty()) return text;
    if (text.size() > (isName ? kSharedLength : kSharedValueLength)) {
      return keep(text);
    }
    KeptText& slot = (isName ? sharedNames : shared)[SharedSlot(text)];
    if (slot.length == text.size() &&
        SameShort(src + slot.at, text.data(), text.size())) {
      return {src + slot.at, text.size()};
    }
    const std::string_view kept = keep(text);
    slot.at = offsetOf(kept.data());
    slot.length = kept.size();
    return kept;
  };
  // Gives back the whole huge pages between the kept texts and `upTo`.
  // Those that the kept texts will likely reach by the end (as many as
  // they are of the source so far) stay: giving them back now would only
  // fault them in again.
  auto release = [&](size_t upTo) {
    const auto expected = static_cast<size_t>(static_cast<uint64_t>(kept) *
                                              end / (upTo ? upTo : 1));
    const size_t keepTo =
        upTo == end ? kept : std::max(kept, expected + kReleaseStep);
    const uintptr_t blockAt = reinterpret_cast<uintptr_t>(src);
    const uintptr_t from =
        (blockAt + std::max(keepTo, released) + kReleaseAlign - 1) &
        ~(kReleaseAlign - 1);
    const uintptr_t to = (blockAt + upTo) & ~(kReleaseAlign - 1);
    if (to > from) {
      ReleasePages(reinterpret_cast<void*>(from), to - from);
      // The next step starts where this one ended, not at upTo: the part
      // of a huge page left here goes with the next.
      released = static_cast<size_t>(to - blockAt);
    }
  };

  auto setText = [&](std::string_view text) {
    text = keepShared(text, false);
    current->m_textLength = static_cast<uint32_t>(text.size());
    current->m_textBack = text.empty() ? 0 : distance(text.data(), current);
  };
  // The source offsets of the pairs, for a header written after the block
  // may have moved.
  auto takePairs = [&](const AttributeList& list) {
    pairs.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      const XmlAttribute& a = list.data()[i];
      pairs.push_back(
          {a.name.empty() ? 0 : offsetOf(a.name.data()), a.name.size(),
           a.value.empty() ? 0 : offsetOf(a.value.data()), a.value.size()});
    }
  };
  auto attributeBytes = [&]() {
    return sizeof(CXmlNode::Attributes) + pairs.size() * sizeof(CXmlNode::Pair);
  };
  // Writes the header at `at` for the attribute text at textAt and pairs.
  auto writeAttributes = [&](char* at, size_t textAt, size_t textLength) {
    auto* header = new (at) CXmlNode::Attributes();
    const size_t headerAt = offsetOf(at);
    header->textLength = static_cast<uint32_t>(textLength);
    header->textBack =
        textLength ? static_cast<uint32_t>(headerAt - textAt) : 0;
    header->count = static_cast<uint32_t>(pairs.size());
    auto* out = reinterpret_cast<CXmlNode::Pair*>(header + 1);
    for (const PairAt& p : pairs) {
      out->nameLength = static_cast<uint32_t>(p.nameLength);
      out->nameBack =
          p.nameLength ? static_cast<uint32_t>(headerAt - p.nameAt) : 0;
      out->valueLength = static_cast<uint32_t>(p.valueLength);
      out->valueBack =
          p.valueLength ? static_cast<uint32_t>(headerAt - p.valueAt) : 0;
      ++out;
    }
  };
  // The root's pairs are final once it has a name (or the text ends).
  auto finishRoot = [&]() {
    rootNamed = true;
    if (rootAttributeLength == 0 && rootAttributes.empty()) return;
    takePairs(rootAttributes);
    char* at = allocate(attributeBytes());
    writeAttributes(at, rootAttributeAt, rootAttributeLength);
    root->m_attributesAhead = distance(root, at);
  };

  auto close = [&]() {
    const uint32_t back = current->m_parentBack;
    if (back != 0) {
      lastChild = current;
      current =
          reinterpret_cast<CXmlNode*>(reinterpret_cast<char*>(current) - back);
    }
  };

  auto open = [&](std::string_view tag, bool closeAtOnce) {
    std::string_view name = tag;
    std::string_view attributeText;
    const size_t space = FindSpace(tag);
    if (space < tag.size()) {
      name = TrimMarkupSpace(tag.substr(0, space));
      attributeText = TrimMarkupSpace(tag.substr(space + 1));
    }
    name = keepShared(name, true);
    attributeText = keep(attributeText);
    const size_t nameAt = name.empty() ? 0 : offsetOf(name.data());
    const size_t attributeAt =
        attributeText.empty() ? 0 : offsetOf(attributeText.data());
    if (!rootNamed) {
      // Until an element with a name comes, each one is the root again;
      // its pairs add to those the root has.
      root->m_tagLength = static_cast<uint32_t>(name.size());
      root->m_tagBack = name.empty() ? 0 : distance(name.data(), root);
      rootAttributeLength = attributeText.size();
      rootAttributeAt = attributeAt;
      if (!attributeText.empty()) {
        CXmlNode::ParseAttributes(attributeText, rootAttributes);
      }
      if (!name.empty()) finishRoot();
    } else {
      size_t bytes = sizeof(CXmlNode);
      if (!attributeText.empty()) {
        attributes.Clear();
        CXmlNode::ParseAttributes(attributeText, attributes);
        takePairs(attributes);
        bytes += attributeBytes();
      }
      char* const at = allocate(bytes);  // every view above may be stale
      auto* node = new (at) CXmlNode();
      ++nodeCount;
      // Every field at once, so the stores merge.
      node->m_tagBack =
          name.empty() ? 0 : static_cast<uint32_t>(offsetOf(at) - nameAt);
      node->m_tagLength = static_cast<uint32_t>(name.size());
      node->m_textBack = 0;
      node->m_textLength = 0;
      node->m_parentBack = distance(current, node);
      node->m_childAhead = 0;
      node->m_siblingAhead = 0;
      node->m_attributesAhead = 0;
      if (!attributeText.empty()) {
        writeAttributes(at + sizeof(CXmlNode), attributeAt,
                        attributeText.size());
        node->m_attributesAhead = sizeof(CXmlNode);
      }
      if (lastChild != nullptr) {
        lastChild->m_siblingAhead = distance(lastChild, node);
      } else {
        current->m_childAhead = distance(current, node);
      }
      current = node;
      lastChild = nullptr;
    }
    if (closeAtOnce) close();
  };

  // The loop's own view of the block, taken again after every open.
  const char* base = src;
  const char* p = base;
  const char* textStart = base;
  const char* stop = base + end;
  for (;;) {
    const char* const lt = FindBracket(p);
    if (lt == stop) break;  // text after the last tag is lost
    if (*lt == '>') {
      // A ">" outside a tag is a tag of its own with empty text; the run of
      // text goes on behind it.
      const size_t ltAt = static_cast<size_t>(lt - base);
      const size_t textAt = static_cast<size_t>(textStart - base);
      if (!inSplitRun) {
        runStart = textAt;
        runEnd = ltAt;
        inSplitRun = true;
      } else {
        std::memmove(src + runEnd, textStart, ltAt - textAt);
        runEnd += ltAt - textAt;
      }
      open({}, false);
      base = src;
      stop = base + end;
      p = textStart = base + ltAt + 1;
      continue;
    }
    if (!inSplitRun) {
      setText(TrimMarkupSpace(std::string_view(textStart, lt - textStart)));
    } else {
      std::memmove(src + runEnd, textStart, lt - textStart);
      runEnd += lt - textStart;
      setText(
          TrimMarkupSpace(std::string_view(src + runStart, runEnd - runStart)));
      inSplitRun = false;
    }

    const char* gt = FindBracket(lt + 1);
    size_t resume;  // the offset behind the tag
    if (gt != stop && *gt == '>') {
      // The common tag: no "<" inside, so its text is a slice.
      resume = static_cast<size_t>(gt + 1 - base);
      const char* b = lt + 1;
      const char* e = gt;
      if (b == e) {
        open({}, false);  // "<>"
      } else if (*b != '!' && *b != '?') {
        const bool closing = *b == '/';
        if (closing) ++b;
        if (e[-1] == '/') {
          if (e > b) --e;
          open(std::string_view(b, e - b), true);
        } else if (closing) {
          close();
        } else {
          open(std::string_view(b, e - b), false);
        }
      }
    } else {
      if (gt == stop) break;  // an unfinished tag adds nothing
      // Each further "<" hands current the text collected since the first
      // one: none.
      setText({});
      gt = static_cast<const char*>(std::memchr(gt, '>', stop - gt));
      if (gt == nullptr) break;
      resume = static_cast<size_t>(gt + 1 - base);
      const int kind = ClassifyTag(std::string_view(lt, gt + 1 - lt), &tagText);
      if (kind == TAG_OPEN || kind == TAG_EMPTY) {
        // Written over the tag, or where the kept texts end: behind them
        // lies nothing that is still needed, up to the end of this tag.
        char* const at = gather ? src + kept : src + (lt - base);
        std::memcpy(at, tagText.data(), tagText.size());
        open(std::string_view(at, tagText.size()), kind == TAG_EMPTY);
      } else if (kind == TAG_CLOSE) {
        close();
      }
    }
    if (gather && resume >= nextRelease && !inSplitRun) {
      release(resume);
      nextRelease = resume + kReleaseStep;
    }
    if (src == base) {
      p = textStart = gt + 1;
    } else {
      base = src;
      stop = base + end;
      p = textStart = base + resume;
    }
  }
  if (!rootNamed) finishRoot();
  if (gather) release(end);
  m_used = offsetOf(next);
  m_nodeCount = nodeCount;
}

}  // namespace vantry
