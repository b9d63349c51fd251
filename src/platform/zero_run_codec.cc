#include "platform/zero_run_codec.h"

#include <cstring>

#include "platform/cpu_features.h"
#include "platform/secure_wipe.h"
#include "platform/short_copy.h"
#include "platform/varint.h"
#include "platform/word_scan.h"

#if VANTRY_X86
#include <immintrin.h>
// The packing loop is built once per scan, inside a function compiled for
// that scan's instructions.
#define VANTRY_PACK_INLINE __attribute__((always_inline)) inline
#else
#define VANTRY_PACK_INLINE inline
#endif

namespace vantry {
namespace {

// Zero runs shorter than this stay inside the literal bytes.
constexpr size_t kMinZeroRun = 4;

// Every token but the last follows a zero run of kMinZeroRun bytes or more,
// and each of its two counts takes at most 10 bytes.
size_t PackedBound(size_t size) { return size + 20 * (size / kMinZeroRun + 1); }

// Packed form: repeated (zero count, literal count, literal bytes), the
// counts as LEB128 varints; the record's size is known to the reader.

// A count as PutVarint writes it, without a branch for the usual one or
// two bytes; the second byte may be written even when it is not part of
// the count (the bound leaves room for it).
VANTRY_PACK_INLINE size_t PutCount(uint8_t* out, size_t v) {
  if (v >= 0x4000) return PutVarint(out, v);
  const size_t two = v >= 0x80;
  out[0] = static_cast<uint8_t>(v | (two << 7));
  out[1] = static_cast<uint8_t>(v >> 7);
  return 1 + two;
}

// Copies a literal of length bytes (at least one) without a call: the
// literals are short texts and numbers.
VANTRY_PACK_INLINE void CopyLiteral(uint8_t* out, const uint8_t* in,
                                    size_t length) {
  CopyBytesOfAtLeastOne(out, in, length);
}

// Zeroes a literal's bytes (at least one) the way CopyLiteral copies
// them, without a call.
VANTRY_PACK_INLINE void ZeroLiteral(uint8_t* out, size_t length) {
  static const uint8_t kZeros[16] = {};
  if (length >= 16) {
    for (size_t i = 0; i + 16 < length; i += 16)
      std::memcpy(out + i, kZeros, 16);
    std::memcpy(out + length - 16, kZeros, 16);
  } else if (length >= 8) {
    std::memcpy(out, kZeros, 8);
    std::memcpy(out + length - 8, kZeros, 8);
  } else if (length >= 4) {
    std::memcpy(out, kZeros, 4);
    std::memcpy(out + length - 4, kZeros, 4);
  } else {
    out[0] = 0;
    out[length / 2] = 0;
    out[length - 1] = 0;
  }
}

// Sets the bits of the 64-byte blocks that bytes [at, at + length) lie in.
VANTRY_PACK_INLINE void MarkBlocks(uint64_t* blocks, size_t at, size_t length) {
  for (size_t k = at / 64; k <= (at + length - 1) / 64; ++k) {
    blocks[k / 64] |= uint64_t{1} << (k % 64);
  }
}

// How a record's bytes are looked at, 64 bytes (a block) at a time, each
// against the same bytes of a base (Diff) or against zero: Any(p, q, blocks)
// says whether p[0, 64 * blocks) differs from q's (or holds a non-zero byte);
// Zeros(p, q) sets bit i when byte i of one block is equal (or zero). q is
// not read without Diff.
struct PortableScan {
  template <bool Diff>
  VANTRY_PACK_INLINE static uint64_t Word(const uint8_t* p, const uint8_t* q,
                                          size_t at) {
    return Diff ? LoadWord(p + at) ^ LoadWord(q + at) : LoadWord(p + at);
  }
  template <bool Diff>
  VANTRY_PACK_INLINE static bool Any(const uint8_t* p, const uint8_t* q,
                                     size_t blocks) {
    uint64_t any = 0;
    for (size_t i = 0; i < 8 * blocks; i += 2) {
      any |= Word<Diff>(p, q, 8 * i) | Word<Diff>(p, q, 8 * i + 8);
    }
    return any != 0;
  }
  template <bool Diff>
  VANTRY_PACK_INLINE static uint64_t Zeros(const uint8_t* p, const uint8_t* q) {
    uint64_t mask = 0;
    for (int k = 0; k < 8; ++k) {
      // The high bit of each zero byte, gathered into the top byte, byte
      // j's at bit 56 + j.
      const uint64_t high = ExactZeroByteMarks(Word<Diff>(p, q, 8 * k));
      const uint64_t bits = ((high >> 7) * 0x0102040810204080ull) >> 56;
      mask |= bits << (8 * k);
    }
    return mask;
  }
};

#if VANTRY_X86
// Where the build does not assume SSE2, its scan is built for it and
// inlined only by the flattened function below, as the AVX2 one is.
#if defined(__SSE2__)
#define VANTRY_SSE2_INLINE VANTRY_PACK_INLINE
#else
#define VANTRY_SSE2_INLINE VANTRY_TARGET("sse2") inline
#endif
struct Sse2Scan {
  template <bool Diff>
  VANTRY_SSE2_INLINE static __m128i Load(const uint8_t* p, const uint8_t* q,
                                         size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    if (!Diff) return v;
    return _mm_xor_si128(
        v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)));
  }
  template <bool Diff>
  VANTRY_SSE2_INLINE static bool Any(const uint8_t* p, const uint8_t* q,
                                     size_t blocks) {
    __m128i a = _mm_or_si128(Load<Diff>(p, q, 0), Load<Diff>(p, q, 16));
    __m128i b = _mm_or_si128(Load<Diff>(p, q, 32), Load<Diff>(p, q, 48));
    for (size_t i = 64; i < 64 * blocks; i += 64) {
      a = _mm_or_si128(
          a, _mm_or_si128(Load<Diff>(p, q, i), Load<Diff>(p, q, i + 16)));
      b = _mm_or_si128(
          b, _mm_or_si128(Load<Diff>(p, q, i + 32), Load<Diff>(p, q, i + 48)));
    }
    const __m128i any = _mm_or_si128(a, b);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) !=
           0xFFFF;
  }
  template <bool Diff>
  VANTRY_SSE2_INLINE static uint64_t Zeros(const uint8_t* p, const uint8_t* q) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = Load<Diff>(p, q, 16 * k);
      mask |= static_cast<uint64_t>(static_cast<uint16_t>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
              << (16 * k);
    }
    return mask;
  }
};

#define VANTRY_AVX2_INLINE VANTRY_TARGET("avx2") inline
struct Avx2Scan {
  template <bool Diff>
  VANTRY_AVX2_INLINE static __m256i Load(const uint8_t* p, const uint8_t* q,
                                         size_t at) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    if (!Diff) return v;
    return _mm256_xor_si256(
        v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + at)));
  }
  template <bool Diff>
  VANTRY_AVX2_INLINE static bool Any(const uint8_t* p, const uint8_t* q,
                                     size_t blocks) {
    __m256i a = Load<Diff>(p, q, 0);
    __m256i b = Load<Diff>(p, q, 32);
    for (size_t i = 64; i < 64 * blocks; i += 64) {
      a = _mm256_or_si256(a, Load<Diff>(p, q, i));
      b = _mm256_or_si256(b, Load<Diff>(p, q, i + 32));
    }
    const __m256i any = _mm256_or_si256(a, b);
    return !_mm256_testz_si256(any, any);
  }
  template <bool Diff>
  VANTRY_AVX2_INLINE static uint64_t Zeros(const uint8_t* p, const uint8_t* q) {
    const __m256i zero = _mm256_setzero_si256();
    const auto low = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load<Diff>(p, q, 0), zero)));
    const auto high = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load<Diff>(p, q, 32), zero)));
    return (static_cast<uint64_t>(high) << 32) | low;
  }
};
#endif

VANTRY_PACK_INLINE size_t Ctz(uint64_t w) { return LowestSetBit(w); }

// Blocks are tested for a non-zero byte in groups of four first, since
// most of a record is long zero runs (the unused room of its texts), and
// the groups 64 at a time; only a group that is not all zero is looked at
// block by block, and only as far as the next block that is not.
constexpr size_t kGroup = 4;
constexpr size_t kWindow = 64 * kGroup;  // blocks

// A record seen as blocks, the last one partial (or empty): bytes past the
// end count as zero (equal), and so does every block after the last. With
// Diff, a byte is "zero" where the record equals the base; where baseBits
// (if not null) says a block of base is all zero, the record's block is
// looked at alone.
template <typename Scan, bool Diff>
class Blocks {
 public:
  VANTRY_PACK_INLINE Blocks(const uint8_t* record, const uint8_t* base,
                            size_t size, const uint64_t* baseBits)
      : m_record(record),
        m_base(base),
        m_baseBits(baseBits),
        m_last(size / 64) {
    const size_t tail = size % 64;
    if (tail == 0) {
      m_lastZeros = ~uint64_t{0};
    } else if (m_last > 0) {
      // The record's last 64 bytes, shifted down to the partial block.
      m_lastZeros =
          (Scan::template Zeros<Diff>(record + size - 64, base + size - 64) >>
           (64 - tail)) |
          (~uint64_t{0} << tail);
    } else {
      uint8_t padded[64] = {};
      uint8_t paddedBase[64] = {};
      std::memcpy(padded, record, size);
      if (Diff) std::memcpy(paddedBase, base, size);
      m_lastZeros = Scan::template Zeros<Diff>(padded, paddedBase);
    }
  }
  size_t last() const { return m_last; }

  // Bit i: byte i of block k is zero.
  VANTRY_PACK_INLINE uint64_t Zeros(size_t k) const {
    if (k < m_last) {
      const uint8_t* p = m_record + 64 * k;
      return BaseMayBeNonZero(k, 1)
                 ? Scan::template Zeros<true>(p, m_base + 64 * k)
                 : Scan::template Zeros<false>(p, p);
    }
    return k == m_last ? m_lastZeros : ~uint64_t{0};
  }

  // The first block at or after k that holds a non-zero byte, or one past
  // the last. k must not go back to an earlier window of groups.
  VANTRY_PACK_INLINE size_t NonZeroFrom(size_t k) {
    while (k <= m_last) {
      const size_t w = k / kWindow;
      const size_t first = kWindow * w;
      if (w != m_window) {
        m_window = w;
        const size_t blocks =
            m_last - first < kWindow ? m_last - first : kWindow;
        const size_t groups = blocks / kGroup;
        m_windowBits = NonZeroGroups(first, groups);
        // The group that holds the last block is always looked into.
        if (groups < 64) m_windowBits |= uint64_t{1} << groups;
      }
      const uint64_t bits =
          m_windowBits & (~uint64_t{0} << ((k - first) / kGroup));
      if (bits == 0) {
        k = first + kWindow;
        continue;
      }
      const size_t end = first + kGroup * (Ctz(bits) + 1);
      for (k = k > end - kGroup ? k : end - kGroup; k < end && k <= m_last;
           ++k) {
        if (k < m_last ? AnyIn(k, 1) : m_lastZeros != ~uint64_t{0}) {
          return k;
        }
      }
      k = end;
    }
    return m_last + 1;
  }

 private:
  // Whether blocks [k, k + n) of the base may hold a non-zero byte; n
  // divides 64 and k. The 32-bit builds, short of registers, compare with
  // base everywhere: the test costs them more than the loads it spares.
  VANTRY_PACK_INLINE bool BaseMayBeNonZero(size_t k, size_t n) const {
    if (!Diff) return false;
    if (sizeof(size_t) < 8 || m_baseBits == nullptr) return true;
    const uint64_t mask = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    return ((m_baseBits[k / 64] >> (k % 64)) & mask) != 0;
  }
  // Whether blocks [k, k + n) hold a byte that is not zero (equal).
  VANTRY_PACK_INLINE bool AnyIn(size_t k, size_t n) const {
    const uint8_t* p = m_record + 64 * k;
    return BaseMayBeNonZero(k, n)
               ? Scan::template Any<true>(p, m_base + 64 * k, n)
               : Scan::template Any<false>(p, p, n);
  }
  // Bit g: group g from block first (groups <= 64) holds a byte that is
  // not zero (equal).
  // Made in two 32-bit halves (a 64-bit shift by a variable count is a
  // carry chain and a select on the 32-bit builds), each by a loop of its
  // own, so that the halves stay in registers: an array of the two, indexed
  // by the group, went through memory at every group.
  VANTRY_PACK_INLINE uint64_t NonZeroGroups(size_t first, size_t groups) const {
    const size_t lowGroups = groups < 32 ? groups : 32;
    uint32_t low = 0;
    for (size_t g = 0; g < lowGroups; ++g) {
      low |= static_cast<uint32_t>(AnyIn(first + kGroup * g, kGroup)) << g;
    }
    uint32_t high = 0;
    for (size_t g = 32; g < groups; ++g) {
      high |= static_cast<uint32_t>(AnyIn(first + kGroup * g, kGroup))
              << (g - 32);
    }
    return (static_cast<uint64_t>(high) << 32) | low;
  }

  const uint8_t* m_record;
  const uint8_t* m_base;
  const uint64_t* m_baseBits;
  size_t m_last;
  uint64_t m_lastZeros;
  size_t m_window = ~size_t{0};
  uint64_t m_windowBits = 0;
};

// Writes the packed form of record into out (room for PackedBound) and
// returns its length. A token's literal bytes run up to the next run of
// kMinZeroRun zero bytes, or of fewer that reaches the end. Only the
// blocks that hold a non-zero byte get a mask of their zero bytes, and the
// block after one of them only when a literal reaches its last bytes.
// With Diff, "zero" means equal to base, and the literals are the record's
// bytes where it differs from base; each literal is written over base as
// well (the scan only reads base ahead of the literals), and marked in
// blocksWritten when that is not null; which then tells on entry the
// blocks of base that may be non-zero, and the others are compared with
// zero, without loading base.
template <typename Scan, bool Diff>
VANTRY_PACK_INLINE size_t PackWith(const uint8_t* record, uint8_t* base,
                                   size_t size, uint8_t* out,
                                   uint64_t* blocksWritten) {
  static_assert(kMinZeroRun == 4, "run starts look three bytes ahead");
  Blocks<Scan, Diff> blocks(record, base, size, blocksWritten);
  const size_t room = PackedBound(size);
  size_t pos = 0;  // where the zero run before the next literal starts
  size_t n = 0;
  for (size_t k = blocks.NonZeroFrom(0); k <= blocks.last();
       k = blocks.NonZeroFrom(k + 1)) {
    uint64_t zeros = blocks.Zeros(k);
    // The bytes of block k not yet packed.
    uint64_t ahead = ~uint64_t{0};
    while ((~zeros & ahead) != 0) {
      const size_t literalStart = 64 * k + Ctz(~zeros & ahead);
      ahead = ~uint64_t{0} << (literalStart - 64 * k);
      // Bit i of starts: bytes i to i + 3 of block k and what follows are
      // zero. Runs that start in the block's first 61 bytes lie inside it,
      // so the next block's mask is made only when none does. A literal
      // never runs over a whole zero block.
      uint64_t starts =
          zeros & (zeros >> 1) & (zeros >> 2) & (zeros >> 3) & ahead;
      while (starts == 0) {
        const uint64_t next = blocks.Zeros(k + 1);
        starts = zeros & ((zeros >> 1) | (next << 63)) &
                 ((zeros >> 2) | (next << 62)) & ((zeros >> 3) | (next << 61)) &
                 ahead;
        if (starts != 0) break;
        ++k;
        zeros = next;
        ahead = ~uint64_t{0};
      }
      const size_t end = 64 * k + Ctz(starts);
      const size_t literalEnd = end < size ? end : size;
      const size_t literal = literalEnd - literalStart;
      n += PutCount(out + n, literalStart - pos);
      n += PutCount(out + n, literal);
      // Most literals are short: whole chunks of 32 bytes, reading and
      // writing past the literal's end, wherever the record and the room
      // go on far enough.
      if (literalStart + literal + 31 < size && n + literal + 31 < room) {
        for (size_t i = 0; i < literal; i += 32) {
          std::memcpy(out + n + i, record + literalStart + i, 32);
        }
      } else {
        CopyLiteral(out + n, record + literalStart, literal);
      }
      if (Diff) {
        CopyLiteral(base + literalStart, record + literalStart, literal);
        if (blocksWritten != nullptr)
          MarkBlocks(blocksWritten, literalStart, literal);
      }
      n += literal;
      pos = literalEnd;
      ahead = ~uint64_t{0} << (end - 64 * k);
    }
  }
  if (pos < size) {
    n += PutVarint(out + n, size - pos);
    n += PutVarint(out + n, 0);
  }
  return n;
}

// Out of line, so that each scan's loop stays in a function of its own.
template <bool Diff>
__attribute__((noinline)) size_t PackPlain(const uint8_t* record, uint8_t* base,
                                           size_t size, uint8_t* out,
                                           uint64_t* blocks) {
  return PackWith<PortableScan, Diff>(record, base, size, out, blocks);
}

#if VANTRY_X86
// Builds that assume SSE2 compile this one as any other function; the
// others build it for SSE2, flattened as the AVX2 one below.
#if defined(__SSE2__)
#define VANTRY_PACK_SSE2_ENTRY __attribute__((noinline))
#else
#define VANTRY_PACK_SSE2_ENTRY \
  VANTRY_TARGET("sse2") VANTRY_VECTOR_ENTRY __attribute__((flatten, noinline))
#endif
template <bool Diff>
VANTRY_PACK_SSE2_ENTRY size_t PackSse2(const uint8_t* record, uint8_t* base,
                                       size_t size, uint8_t* out,
                                       uint64_t* blocks) {
  return PackWith<Sse2Scan, Diff>(record, base, size, out, blocks);
}

// Flattened: every call inside, those to the AVX2 scan too, is inlined
// into this one function compiled for AVX2.
template <bool Diff>
VANTRY_TARGET("avx2")
VANTRY_VECTOR_ENTRY __attribute__((flatten, noinline)) size_t
    PackAvx2(const uint8_t* record, uint8_t* base, size_t size, uint8_t* out,
             uint64_t* blocks) {
  return PackWith<Avx2Scan, Diff>(record, base, size, out, blocks);
}
#endif

// The whole blocks by the scan's test, then the bytes after them.
template <typename Scan>
VANTRY_PACK_INLINE bool AllZeroWith(const uint8_t* data, size_t size) {
  const size_t blocks = size / 64;
  if (blocks != 0 && Scan::template Any<false>(data, data, blocks)) {
    return false;
  }
  uint8_t rest = 0;
  for (size_t i = 64 * blocks; i < size; ++i) rest |= data[i];
  return rest == 0;
}

__attribute__((noinline)) bool AllZeroPlain(const uint8_t* data, size_t size) {
  return AllZeroWith<PortableScan>(data, size);
}

#if VANTRY_X86
VANTRY_PACK_SSE2_ENTRY bool AllZeroSse2(const uint8_t* data, size_t size) {
  return AllZeroWith<Sse2Scan>(data, size);
}

VANTRY_TARGET("avx2")
VANTRY_VECTOR_ENTRY __attribute__((flatten, noinline)) bool AllZeroAvx2(
    const uint8_t* data, size_t size) {
  return AllZeroWith<Avx2Scan>(data, size);
}
#endif

template <bool Diff>
size_t Pack(const uint8_t* record, uint8_t* base, size_t size, uint8_t* out,
            uint64_t* blocks) {
#if VANTRY_X86
  switch (CpuFeatureLevel()) {
    case CpuLevel::kAvx2:
      return PackAvx2<Diff>(record, base, size, out, blocks);
    case CpuLevel::kSsse3:
    case CpuLevel::kSse2:
      return PackSse2<Diff>(record, base, size, out, blocks);
    case CpuLevel::kPlain:
      break;
  }
#endif
  return PackPlain<Diff>(record, base, size, out, blocks);
}

}  // namespace

size_t PackedRecordBound(size_t size) { return PackedBound(size); }

bool AllZeroBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
#if VANTRY_X86
  switch (CpuFeatureLevel()) {
    case CpuLevel::kAvx2:
      return AllZeroAvx2(bytes, size);
    case CpuLevel::kSsse3:
    case CpuLevel::kSse2:
      return AllZeroSse2(bytes, size);
    case CpuLevel::kPlain:
      break;
  }
#endif
  return AllZeroPlain(bytes, size);
}

size_t PackRecord(const void* record, size_t size, uint8_t* out) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  // The base is never read or written without Diff.
  return Pack<false>(bytes, const_cast<uint8_t*>(bytes), size, out, nullptr);
}

size_t PackChanges(const void* record, void* base, size_t size, uint8_t* out,
                   uint64_t* blocks) {
  return Pack<true>(static_cast<const uint8_t*>(record),
                    static_cast<uint8_t*>(base), size, out, blocks);
}

size_t UnpackRecord(const uint8_t* packed, size_t length, void* record,
                    size_t size) {
  // One zero-fill of the whole record, then the literal bytes over it: the
  // many short zero runs cost more as calls than as bytes.
  ZeroFill(record, size);
  return ApplyPacked(packed, length, record, size);
}

size_t ApplyPacked(const uint8_t* packed, size_t length, void* record,
                   size_t size, uint64_t* blocks) {
  auto* out = static_cast<uint8_t*>(record);
  size_t pos = 0;
  size_t n = 0;
  while (n < length && pos < size) {
    size_t zeros = 0;
    size_t literal = 0;
    n += GetVarint(packed + n, &zeros);
    n += GetVarint(packed + n, &literal);
    pos += zeros;
    // Only the last token, of the zeros that end the record, is empty.
    if (literal != 0) {
      CopyLiteral(out + pos, packed + n, literal);
      if (blocks != nullptr) MarkBlocks(blocks, pos, literal);
    }
    pos += literal;
    n += literal;
  }
  return n;
}

size_t PackedLength(const uint8_t* packed, size_t size) {
  size_t pos = 0;
  size_t n = 0;
  while (pos < size) {
    size_t zeros = 0;
    size_t literal = 0;
    n += GetVarint(packed + n, &zeros);
    n += GetVarint(packed + n, &literal);
    pos += zeros + literal;
    n += literal;
  }
  return n;
}

void ZeroAsPacked(const uint8_t* packed, size_t length, void* record,
                  size_t size) {
  auto* out = static_cast<uint8_t*>(record);
  size_t pos = 0;
  size_t n = 0;
  while (n < length && pos < size) {
    size_t zeros = 0;
    size_t literal = 0;
    n += GetVarint(packed + n, &zeros);
    n += GetVarint(packed + n, &literal);
    pos += zeros;
    if (literal != 0) ZeroLiteral(out + pos, literal);
    pos += literal;
    n += literal;
  }
}

}  // namespace vantry
