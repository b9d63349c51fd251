#include "markup/xml_document.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/bracket_scan.h"
#include "markup/classify_tag.h"
#include "markup/markup_text.h"
#include "markup/text_buffer.h"
#include "platform/exclusive_file.h"
#include "platform/process_heap.h"

namespace vantry {
namespace {

// Room behind the source: the sentinel, then enough for a 16-byte read
// that starts at the sentinel.
constexpr size_t kSourceTrailing = 16;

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

// The tree costs about as much memory as its file; keep it that way.
static_assert(sizeof(void*) != 8 || sizeof(CXmlNode) == 64,
              "a node should fill one cache line");

}  // namespace

CXmlDocument::CXmlDocument() { m_root.m_attributes = &m_rootAttributeView; }

CXmlDocument::~CXmlDocument() { std::free(m_source); }

int CXmlDocument::Load(const char* path) {
  char* block = nullptr;
  uint32_t length = 0;
  switch (ReadWholeFileExclusive(path, kSourceTrailing, &block, &length)) {
    case FileReadStatus::kMissing:
      return Parse({});
    case FileReadStatus::kFailed:
      return 0;
    case FileReadStatus::kRead:
      break;
  }
  ParseBlock(block, LengthToNul(block, length));
  return 1;
}

int CXmlDocument::Parse(std::string_view text) {
  // Copied before Reset, which frees the old source that text may view;
  // the search for a NUL goes along with the copy.
  char* block =
      static_cast<char*>(std::malloc(text.size() + 1 + kSourceTrailing));
  if (block == nullptr) throw std::bad_alloc();
  AdviseLargeBlock(block, text.size());
  ParseBlock(block, CopyToNul(block, text.data(), text.size()));
  return 1;
}

void CXmlDocument::ParseBlock(char* block, size_t size) {
  std::unique_ptr<char, FreeBlock> owned(block);
  Reset();
  std::memset(block + size, 0, 1 + kSourceTrailing);
  block[size] = '>';
  m_source = owned.release();
  m_sourceSize = size;
  ParseSource();
}

void CXmlDocument::Reset() {
  CSingleLock guard(m_lock);
  m_arena.Clear();
  std::free(m_source);
  m_source = nullptr;
  m_sourceSize = 0;
  // The root's pairs view the old source too: they go with it.
  m_rootAttributes.Clear();
  m_root.m_tag = {};
  m_root.m_text = {};
  m_rootAttributeView = CXmlNode::Attributes();
  m_root.m_attributes = &m_rootAttributeView;
  m_root.m_parent = nullptr;
  m_root.m_firstChild = nullptr;
  m_root.m_nextSibling = nullptr;
  m_current = &m_root;
  m_nodeCount = 1;
}

// One pass over the source with the current element as the cursor. The
// rules are those of a byte-at-a-time machine (text outside tags is handed
// to the current element, trimmed, at every "<"; every ">" acts on the tag
// collected since the last "<"); the loop jumps from one "<" or ">" to the
// next and views the source wherever the machine's buffer would hold a
// slice of it. Only two things are not slices and get copied: a run of text
// cut by a ">" met outside a tag (the run goes on behind it), and a tag
// with a "<" inside it.
void CXmlDocument::ParseSource() {
  const char* const end = m_source + m_sourceSize;
  CXmlNode* current = &m_root;
  // The last child of current: children are only ever appended, and when
  // current closes it is its parent's last child.
  CXmlNode* lastChild = nullptr;
  CTextBuffer splitRun;
  bool inSplitRun = false;
  AttributeList attributes;
  std::string tagText;

  auto close = [&]() {
    if (current->m_parent != nullptr) {
      lastChild = current;
      current = current->m_parent;
    }
  };

  auto open = [&](std::string_view tag, bool closeAtOnce) {
    std::string_view name = tag;
    std::string_view attributeText;
    // Tag texts are short: a plain loop beats a call to memchr.
    size_t space = 0;
    while (space < tag.size() && tag[space] != ' ') ++space;
    if (space < tag.size()) {
      name = TrimMarkupSpace(tag.substr(0, space));
      attributeText = TrimMarkupSpace(tag.substr(space + 1));
    }
    if (m_root.m_tag.empty()) {
      // Until an element with a name comes, each one is the root again;
      // its pairs add to those the root has.
      m_root.m_tag = name;
      m_rootAttributeView.text = attributeText;
      if (!attributeText.empty()) {
        CXmlNode::ParseAttributes(attributeText, m_rootAttributes);
        m_rootAttributeView.items = m_rootAttributes.data();
        m_rootAttributeView.count = m_rootAttributes.size();
      }
    } else {
      auto* node = new (m_arena.Allocate(sizeof(CXmlNode))) CXmlNode();
      ++m_nodeCount;
      node->m_tag = name;
      if (!attributeText.empty()) {
        auto* view = new (m_arena.Allocate(sizeof(CXmlNode::Attributes)))
            CXmlNode::Attributes();
        view->text = attributeText;
        attributes.Clear();
        CXmlNode::ParseAttributes(attributeText, attributes);
        if (!attributes.empty()) {
          const size_t bytes = attributes.size() * sizeof(XmlAttribute);
          void* room = m_arena.Allocate(bytes);
          std::memcpy(room, attributes.data(), bytes);
          view->items = static_cast<const XmlAttribute*>(room);
          view->count = attributes.size();
        }
        node->m_attributes = view;
      }
      node->m_parent = current;
      if (lastChild != nullptr) {
        lastChild->m_nextSibling = node;
      } else {
        current->m_firstChild = node;
      }
      current = node;
      lastChild = nullptr;
    }
    if (closeAtOnce) close();
  };

  const char* p = m_source;
  const char* textStart = p;
  for (;;) {
    const char* const lt = FindBracket(p);
    if (lt == end) break;  // text after the last tag is lost
    if (*lt == '>') {
      // A ">" outside a tag is a tag of its own with empty text; the run of
      // text goes on behind it.
      splitRun.Append(textStart, lt - textStart);
      inSplitRun = true;
      open({}, false);
      p = textStart = lt + 1;
      continue;
    }
    if (!inSplitRun) {
      current->m_text =
          TrimMarkupSpace(std::string_view(textStart, lt - textStart));
    } else {
      splitRun.Append(textStart, lt - textStart);
      current->m_text = m_arena.Keep(TrimMarkupSpace(splitRun.View()));
      splitRun.Empty();
      inSplitRun = false;
    }

    const char* gt = FindBracket(lt + 1);
    if (gt != end && *gt == '>') {
      // The common tag: no "<" inside, so its text is a slice.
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
      if (gt == end) break;  // an unfinished tag adds nothing
      // Each further "<" hands current the text collected since the first
      // one: none.
      current->m_text = {};
      gt = static_cast<const char*>(std::memchr(gt, '>', end - gt));
      if (gt == nullptr) break;
      const int kind = ClassifyTag(std::string_view(lt, gt + 1 - lt), &tagText);
      if (kind == TAG_OPEN || kind == TAG_EMPTY) {
        open(m_arena.Keep(tagText), kind == TAG_EMPTY);
      } else if (kind == TAG_CLOSE) {
        close();
      }
    }
    p = textStart = gt + 1;
  }
  m_current = current;
}

}  // namespace vantry
