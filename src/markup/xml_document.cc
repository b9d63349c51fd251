#include "markup/xml_document.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/markup_scan.h"
#include "platform/exclusive_file.h"
#include "platform/page_advice.h"

namespace vantry {
namespace {

// Room behind the source: the sentinel and what the scan reads behind it.
constexpr size_t kSourceTrailing = kScanTrailing;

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

}  // namespace

CXmlDocument::CXmlDocument() = default;

CXmlDocument::~CXmlDocument() { std::free(m_source); }

int CXmlDocument::Load(const char* path) {
  WholeFile file;
  switch (ReadWholeFileExclusive(path, kSourceTrailing, &file, TreeRoom)) {
    case FileReadStatus::kMissing:
      return Parse({});
    case FileReadStatus::kFailed:
      return 0;
    case FileReadStatus::kRead:
      break;
  }
  // The text ends at the file's first NUL.
  ParseBlock(file.block, file.textLength, file.capacity, true);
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

}  // namespace vantry
