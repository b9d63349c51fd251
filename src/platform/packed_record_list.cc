#include "platform/packed_record_list.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/process_heap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantry {
namespace {

// Blocks double from the first size up to the last: a long list takes few
// of them, each large enough to be backed by huge pages where the system
// offers them (first touching 4 KiB pages was most of the list's cost).
// They stay well under the C heap's largest mapping threshold, so that a
// later transfer in the same process can be given the freed ones again.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kMaxBlockSize = 8 << 20;
constexpr uintptr_t kHugeAlign = uintptr_t{2} << 20;
// Zero runs shorter than this stay inside the literal bytes.
constexpr size_t kMinZeroRun = 4;

// Packed form: repeated (zero count, literal count, literal bytes), the
// counts as LEB128 varints; the record's size is known to the reader.
size_t PutVarint(uint8_t* out, size_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

size_t GetVarint(const uint8_t* in, size_t* v) {
  size_t n = 0;
  size_t shift = 0;
  *v = 0;
  for (;;) {
    const uint8_t b = in[n++];
    *v |= static_cast<size_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return n;
    shift += 7;
  }
}

// Bit i of the result is set when byte i of p[0, 64) is zero.
#if defined(__SSE2__)
uint64_t ZeroMask64(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
            << (16 * k);
  }
  return mask;
}
#else
uint64_t ZeroMask64(const uint8_t* p) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t w;
    std::memcpy(&w, p + 8 * k, 8);
    // The high bit of each byte that is zero, exactly; then those eight
    // bits gathered into the top byte, byte j's at bit 56 + j.
    const uint64_t high = ~(((w & kLow7) + kLow7) | w | kLow7);
    const uint64_t bits = ((high >> 7) * 0x0102040810204080ull) >> 56;
    mask |= bits << (8 * k);
  }
  return mask;
}
#endif

// Whether p[0, 64) is all zero: cheaper than its mask, and most of a
// record is long zero runs (the unused room of its texts).
bool Zero64(const uint8_t* p) {
#if defined(__SSE2__)
  const auto load = [p](int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  };
  const __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(1)),
                                   _mm_or_si128(load(2), load(3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t any = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t w;
    std::memcpy(&w, p + 8 * k, 8);
    any |= w;
  }
  return any == 0;
#endif
}

// Whether p[0, 256) is all zero: one test for four blocks, since most of a
// record's zero runs are long.
bool Zero256(const uint8_t* p) {
#if defined(__SSE2__)
  const auto load = [p](int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  };
  const __m128i a = _mm_or_si128(_mm_or_si128(load(0), load(1)),
                                 _mm_or_si128(load(2), load(3)));
  const __m128i b = _mm_or_si128(_mm_or_si128(load(4), load(5)),
                                 _mm_or_si128(load(6), load(7)));
  const __m128i c = _mm_or_si128(_mm_or_si128(load(8), load(9)),
                                 _mm_or_si128(load(10), load(11)));
  const __m128i d = _mm_or_si128(_mm_or_si128(load(12), load(13)),
                                 _mm_or_si128(load(14), load(15)));
  const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) == 0xFFFF;
#else
  return Zero64(p) && Zero64(p + 64) && Zero64(p + 128) && Zero64(p + 192);
#endif
}

// The record's zero bytes as a bit mask, 64 bytes a word, each word made
// when a search first reaches it (searches only move forward); bytes past
// the end count as zero, and one more word of them follows.
class ZeroMask {
 public:
  ZeroMask(const uint8_t* record, size_t size)
      : m_record(record), m_size(size), m_last(size / 64) {
    if (m_last + 2 > kInline) m_heap.resize(m_last + 2);
    m_words = m_heap.empty() ? m_inline : m_heap.data();
  }

  // The first non-zero byte at or after from, or the size.
  size_t NextNonZero(size_t from) {
    size_t k = from / 64;
    uint64_t w = ~Word(k) & (~uint64_t{0} << (from % 64));
    while (w == 0) {
      ++k;
      // Whole zero blocks not yet looked at are passed over without their
      // masks: no later search goes back to them.
      if (k >= m_ready) {
        while (k + 4 <= m_last && Zero256(m_record + 64 * k)) k += 4;
        while (k < m_last && Zero64(m_record + 64 * k)) ++k;
        m_ready = k;
      }
      if (k > m_last) return m_size;
      w = ~Word(k);
    }
    return Clamp(64 * k + Ctz(w));
  }

  // The first byte at or after from that starts kMinZeroRun zero bytes (or
  // a shorter run that reaches the end), or the size.
  size_t NextZeroRun(size_t from) {
    size_t k = from / 64;
    uint64_t w = RunStarts(k) & (~uint64_t{0} << (from % 64));
    while (w == 0) {
      if (++k > m_last) return m_size;
      w = RunStarts(k);
    }
    return Clamp(64 * k + Ctz(w));
  }

 private:
  static_assert(kMinZeroRun == 4, "RunStarts looks three bytes ahead");
  static constexpr size_t kInline = 256;

  static size_t Ctz(uint64_t w) {
#if defined(__GNUC__)
    return static_cast<size_t>(__builtin_ctzll(w));
#else
    size_t n = 0;
    while (!(w & 1)) w >>= 1, ++n;
    return n;
#endif
  }
  size_t Clamp(size_t at) const { return at < m_size ? at : m_size; }

  uint64_t Word(size_t k) {
    while (m_ready <= k) {
      const size_t j = m_ready++;
      if (j < m_last) {
        const uint8_t* p = m_record + 64 * j;
        m_words[j] = Zero64(p) ? ~uint64_t{0} : ZeroMask64(p);
      } else if (j == m_last) {
        uint8_t tail[64] = {};
        std::memcpy(tail, m_record + 64 * j, m_size - 64 * j);
        m_words[j] = ZeroMask64(tail);
      } else {
        m_words[j] = ~uint64_t{0};
      }
    }
    return m_words[k];
  }
  // Bit i: bytes 64k + i to 64k + i + 3 are all zero.
  uint64_t RunStarts(size_t k) {
    const uint64_t next = Word(k + 1);
    const uint64_t m = m_words[k];
    return m & ((m >> 1) | (next << 63)) & ((m >> 2) | (next << 62)) &
           ((m >> 3) | (next << 61));
  }

  const uint8_t* m_record;
  size_t m_size;
  size_t m_last;
  size_t m_ready = 0;
  uint64_t* m_words;
  uint64_t m_inline[kInline];
  std::vector<uint64_t> m_heap;
};

// Writes the packed form of record into out (room for PackedBound) and
// returns its length. A token's literal bytes run up to the next run of
// kMinZeroRun zero bytes, or of fewer that reaches the end.
size_t Pack(const uint8_t* record, size_t size, uint8_t* out) {
  ZeroMask zeros(record, size);
  size_t pos = 0;
  size_t n = 0;
  while (pos < size) {
    const size_t literalStart = zeros.NextNonZero(pos);
    const size_t literalEnd =
        literalStart == size ? size : zeros.NextZeroRun(literalStart);
    const size_t literal = literalEnd - literalStart;
    n += PutVarint(out + n, literalStart - pos);
    n += PutVarint(out + n, literal);
    std::memcpy(out + n, record + literalStart, literal);
    n += literal;
    pos = literalEnd;
  }
  return n;
}

// Every token but the last follows a zero run of kMinZeroRun bytes or more,
// and each of its two counts takes at most 10 bytes.
size_t PackedBound(size_t size) { return size + 20 * (size / kMinZeroRun + 1); }

}  // namespace

size_t PackedRecordBound(size_t size) { return PackedBound(size); }

size_t PackRecord(const void* record, size_t size, uint8_t* out) {
  return Pack(static_cast<const uint8_t*>(record), size, out);
}

void UnpackRecord(const uint8_t* packed, size_t length, void* record,
                  size_t size) {
  auto* out = static_cast<uint8_t*>(record);
  // One zero-fill of the whole record, then the literal bytes over it: the
  // many short zero runs cost more as calls than as bytes.
  std::memset(out, 0, size);
  size_t pos = 0;
  size_t n = 0;
  while (n < length) {
    size_t zeros = 0;
    size_t literal = 0;
    n += GetVarint(packed + n, &zeros);
    n += GetVarint(packed + n, &literal);
    pos += zeros;
    std::memcpy(out + pos, packed + n, literal);
    pos += literal;
    n += literal;
  }
}

char* PackedBytesList::Reserve(size_t bytes) {
  if (bytes > m_room) {
    size_t size = m_blockSize == 0 ? kBlockSize : 2 * m_blockSize;
    if (size > kMaxBlockSize) size = kMaxBlockSize;
    if (size < bytes) size = bytes;
    // Past the first block, the room starts on a 2 MiB boundary so that
    // all of it can be huge pages; the bytes before it are never touched.
    const size_t slack = m_blockSize == 0 ? 0 : kHugeAlign;
    std::unique_ptr<char[]> block(new char[size + slack]);
    const auto at = reinterpret_cast<uintptr_t>(block.get());
    char* const start =
        block.get() + (slack == 0 ? 0 : ((at + slack - 1) & ~(slack - 1)) - at);
    AdviseLargeBlock(start, size);
    m_blocks.push_back(std::move(block));
    m_blockSize = size;
    m_cursor = start;
    m_room = size;
  }
  char* p = m_cursor;
  m_cursor += bytes;
  m_room -= bytes;
  return p;
}

void PackedBytesList::Append(std::string_view key, const void* record,
                             size_t size) {
  if (m_scratch.size() < PackedBound(size)) m_scratch.resize(PackedBound(size));
  const size_t packed =
      Pack(static_cast<const uint8_t*>(record), size, m_scratch.data());
  // Room for the entry first, so that a failing allocation leaves the list
  // as it was. Entries go in chunks that never move: a growing array would
  // copy all of them, into new pages, each time it doubled.
  if (m_size == m_entryChunks.size() * kEntriesPerChunk) {
    m_entryChunks.reserve(m_entryChunks.size() + 1);
    m_entryChunks.emplace_back(new Entry[kEntriesPerChunk]);
  }
  char* p = Reserve(key.size() + packed);
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  std::memcpy(p + key.size(), m_scratch.data(), packed);
  At(m_size) =
      Entry{p, reinterpret_cast<const uint8_t*>(p + key.size()),
            static_cast<uint32_t>(key.size()), static_cast<uint32_t>(packed)};
  ++m_size;
}

std::string_view PackedBytesList::Get(size_t i, void* record,
                                      size_t size) const {
  const Entry& e = At(i);
  UnpackRecord(e.packed, e.packed_length, record, size);
  return std::string_view(e.key, e.key_length);
}

void PackedBytesList::ZeroAsEntry(size_t i, void* record, size_t size) const {
  const Entry& e = At(i);
  auto* out = static_cast<uint8_t*>(record);
  size_t pos = 0;
  size_t n = 0;
  while (n < e.packed_length && pos < size) {
    size_t zeros = 0;
    size_t literal = 0;
    n += GetVarint(e.packed + n, &zeros);
    n += GetVarint(e.packed + n, &literal);
    pos += zeros;
    std::memset(out + pos, 0, literal);
    pos += literal;
    n += literal;
  }
}

void PackedBytesList::Clear() {
  m_entryChunks.clear();
  m_entryChunks.shrink_to_fit();
  m_size = 0;
  m_blocks.clear();
  m_scratch.clear();
  m_scratch.shrink_to_fit();
  m_cursor = nullptr;
  m_room = 0;
  m_blockSize = 0;
}

}  // namespace vantry
