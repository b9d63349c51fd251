#include "platform/packed_record_list.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantry {
namespace {

constexpr size_t kBlockSize = 1 << 20;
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

[[maybe_unused]] uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// True when one of the eight bytes of w is zero.
[[maybe_unused]] bool HasZeroByte(uint64_t w) {
  return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

#if defined(__SSE2__)
__m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bit k is set when byte k of p[0, 16) is zero.
unsigned ZeroMask16(const uint8_t* p) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p), _mm_setzero_si128())));
}
#endif

bool Zero64(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i any =
      _mm_or_si128(_mm_or_si128(Load16(p), Load16(p + 16)),
                   _mm_or_si128(Load16(p + 32), Load16(p + 48)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t any = 0;
  for (int k = 0; k < 8; ++k) any |= Word(p + 8 * k);
  return any == 0;
#endif
}

// Number of zero bytes at the start of p[0, n): most of a record is long
// zero runs (the unused room of its texts), taken 64 bytes at a time.
size_t ZeroRunLength(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i + 64 <= n && Zero64(p + i)) i += 64;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned zeros = ZeroMask16(p + i);
    if (zeros != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~zeros));
  }
#else
  while (i + 8 <= n && Word(p + i) == 0) i += 8;
#endif
  while (i < n && p[i] == 0) ++i;
  return i;
}

// Number of non-zero bytes at the start of p[0, n) (the bytes of a text).
size_t NonZeroRunLength(const uint8_t* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned zeros = ZeroMask16(p + i);
    if (zeros != 0) return i + static_cast<size_t>(__builtin_ctz(zeros));
  }
#else
  while (i + 8 <= n && !HasZeroByte(Word(p + i))) i += 8;
#endif
  while (i < n && p[i] != 0) ++i;
  return i;
}

// Writes the packed form of record into out (room for PackedBound) and
// returns its length.
size_t Pack(const uint8_t* record, size_t size, uint8_t* out) {
  size_t pos = 0;
  size_t n = 0;
  while (pos < size) {
    const size_t zeros = ZeroRunLength(record + pos, size - pos);
    size_t lit_end = pos + zeros;
    // Extend the literal run until a long enough zero run or the end.
    while (lit_end < size) {
      lit_end += NonZeroRunLength(record + lit_end, size - lit_end);
      if (lit_end == size) break;
      size_t run = 0;
      while (lit_end + run < size && record[lit_end + run] == 0 &&
             run < kMinZeroRun)
        ++run;
      if (run >= kMinZeroRun || lit_end + run == size) break;
      lit_end += run;
    }
    const size_t literal = lit_end - (pos + zeros);
    n += PutVarint(out + n, zeros);
    n += PutVarint(out + n, literal);
    std::memcpy(out + n, record + pos + zeros, literal);
    n += literal;
    pos = lit_end;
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
  size_t pos = 0;
  size_t n = 0;
  while (n < length) {
    size_t zeros = 0;
    size_t literal = 0;
    n += GetVarint(packed + n, &zeros);
    n += GetVarint(packed + n, &literal);
    std::memset(out + pos, 0, zeros);
    pos += zeros;
    std::memcpy(out + pos, packed + n, literal);
    pos += literal;
    n += literal;
  }
  if (pos < size) std::memset(out + pos, 0, size - pos);
}

char* PackedBytesList::Reserve(size_t bytes) {
  if (m_blocks.empty() || m_blockUsed + bytes > m_blockSize) {
    const size_t size = bytes > kBlockSize ? bytes : kBlockSize;
    m_blocks.emplace_back(new char[size]);
    m_blockSize = size;
    m_blockUsed = 0;
  }
  char* p = m_blocks.back().get() + m_blockUsed;
  m_blockUsed += bytes;
  return p;
}

void PackedBytesList::Append(std::string_view key, const void* record,
                             size_t size) {
  if (m_scratch.size() < PackedBound(size)) m_scratch.resize(PackedBound(size));
  const size_t packed =
      Pack(static_cast<const uint8_t*>(record), size, m_scratch.data());
  // Room for the entry first, so that a failing allocation leaves the list
  // as it was; grown geometrically, since reserve(size + 1) would copy every
  // entry on every append.
  if (m_entries.size() == m_entries.capacity()) {
    m_entries.reserve(m_entries.empty() ? 64 : 2 * m_entries.size());
  }
  char* p = Reserve(key.size() + packed);
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  std::memcpy(p + key.size(), m_scratch.data(), packed);
  m_entries.push_back(Entry{p, reinterpret_cast<const uint8_t*>(p + key.size()),
                            static_cast<uint32_t>(key.size()),
                            static_cast<uint32_t>(packed)});
}

std::string_view PackedBytesList::Get(size_t i, void* record,
                                      size_t size) const {
  const Entry& e = m_entries[i];
  UnpackRecord(e.packed, e.packed_length, record, size);
  return std::string_view(e.key, e.key_length);
}

void PackedBytesList::Clear() {
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_blocks.clear();
  m_scratch.clear();
  m_scratch.shrink_to_fit();
  m_blockUsed = 0;
  m_blockSize = 0;
}

}  // namespace vantry
