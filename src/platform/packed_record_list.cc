#include "platform/packed_record_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/page_advice.h"
#include "platform/secure_wipe.h"
#include "platform/varint.h"
#include "platform/word_scan.h"

namespace vantry {
namespace {

// Blocks double from the first size up to the last: a long list takes few
// of them, each large enough to be backed by huge pages where the system
// offers them (first touching many small pages costs more than filling
// them; bench/ measures it).
// They stay well under the C heap's largest mapping threshold, so that a
// later transfer in the same process can be given the freed ones again.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kMaxBlockSize = 8 << 20;

}  // namespace

void PackedBytesList::MakeRoom(size_t bytes) {
  if (bytes <= m_room) return;
  size_t size = m_blockSize == 0 ? kBlockSize : 2 * m_blockSize;
  if (size > kMaxBlockSize) size = kMaxBlockSize;
  if (size < bytes) size = bytes;
  // Past the first block, the room starts on a huge page's boundary so
  // that all of it can be huge pages; the bytes before it are never touched.
  const size_t slack = m_blockSize == 0 ? 0 : kHugePageSize;
  std::unique_ptr<char[]> block(new char[size + slack]);
  const auto at = reinterpret_cast<uintptr_t>(block.get());
  char* const start =
      block.get() + (slack == 0 ? 0 : ((at + slack - 1) & ~(slack - 1)) - at);
  AdviseLargeBlock(start, size);
  m_blocks.push_back(Block{std::move(block), start, 0, 0});
  m_blockSize = size;
  m_cursor = start;
  m_room = size;
}

namespace {

// An entry: a varint of its key's length times two, or 1 for the key of
// the entry before; the key's bytes, unless shared; the record's packed
// changes from the record before (the first: from all zero), which end
// where they have covered the record.
constexpr size_t kPackOverrun = 64;

// f(offset, length) for each run of 64-byte blocks of a record of size
// bytes whose bits are set, the last one cut at the record's end; and
// g(offset, length) for each run between them.
template <typename F, typename G>
void ForEachBlockRun(const std::vector<uint64_t>& bits, size_t size, F&& f,
                     G&& g) {
  const size_t blocks = (size + 63) / 64;
  // The first block at or after k whose bit is `set`, or blocks.
  auto next = [&](size_t k, bool set) {
    while (k < blocks) {
      const uint64_t word = (set ? bits[k / 64] : ~bits[k / 64]) >> (k % 64);
      if (word != 0) return std::min(blocks, k + LowestSetBit(word));
      k = (k / 64 + 1) * 64;
    }
    return blocks;
  };
  auto cut = [&](size_t end) { return 64 * end < size ? 64 * end : size; };
  size_t k = 0;
  while (k < blocks) {
    const size_t set = next(k, true);
    if (set > k) g(64 * k, cut(set) - 64 * k);
    if (set == blocks) break;
    const size_t end = next(set, false);
    f(64 * set, cut(end) - 64 * set);
    k = end;
  }
}

template <typename F>
void ForEachBlockRun(const std::vector<uint64_t>& bits, size_t size, F&& f) {
  ForEachBlockRun(bits, size, f, [](size_t, size_t) {});
}

const char* GetHeader(const char* in, size_t* v) {
  return in + GetVarint(reinterpret_cast<const uint8_t*>(in), v);
}

}  // namespace

void PackedBytesList::Append(std::string_view key, const void* record,
                             size_t size) {
  if (m_size == 0 && m_form == Form::kChanges) {
    // The bases start all zero, as the record before the first.
    m_base.reset(new uint8_t[size]());
    m_state.reset(new uint8_t[size]());
    m_baseBlocks.assign((size + 4095) / 4096, 0);
    m_stateBlocks.assign(m_baseBlocks.size(), 0);
    m_recordSize = size;
  } else if (m_size == 0) {
    m_recordSize = size;
  } else if (size != m_recordSize) {
    throw std::invalid_argument("records of one list differ in size");
  }
  // Items of one folder name it one after another: a key equal to the one
  // before is kept once.
  const bool shared = m_size > 0 && key == m_lastKey;
  const size_t keyBytes = shared ? 0 : key.size();
  uint8_t header[kMaxVarintBytes];
  const size_t headerBytes = PutVarint(header, shared ? 1 : key.size() << 1);
  const size_t lead = headerBytes + keyBytes;
  const size_t bound = lead + PackedRecordBound(size);
  // Room for the bound first, so that a failing allocation leaves the list
  // as it was; a block's end that the bound does not fit is left unused
  // (and, never written, costs no memory).
  MakeRoom(bound);
  char* const p = m_cursor;
  Block& last = m_blocks.back();
  std::memcpy(p, header, headerBytes);
  if (!shared) {
    if (keyBytes != 0) std::memcpy(p + headerBytes, key.data(), keyBytes);
    m_lastKey = std::string_view(p + headerBytes, keyBytes);
  }
  // The base becomes this record as it is packed against it.
  auto* const out = reinterpret_cast<uint8_t*>(p + lead);
  const size_t packed =
      m_form == Form::kChanges
          ? PackChanges(record, m_base.get(), size, out, m_baseBlocks.data())
          : PackRecord(record, size, out);
  m_lastPacked = out;
  m_lastPackedLength = packed;
  m_cursor += lead + packed;
  m_room -= lead + packed;
  last.filled = static_cast<size_t>(m_cursor - last.start);
  // The packing writes a little past its end (whole chunks of a literal,
  // a count's second byte), never further than this; all of it is wiped.
  const size_t touched =
      last.filled + (m_room < kPackOverrun ? m_room : kPackOverrun);
  if (touched > last.used) last.used = touched;
  ++m_size;
}

void PackedBytesList::ReadFirst() const {
  Cursor& c = m_read;
  c = Cursor();
  size_t b = 0;
  while (m_blocks[b].filled == 0) ++b;
  size_t field = 0;
  const char* at = GetHeader(m_blocks[b].start, &field);
  c.block = b;
  c.key = std::string_view(at, field >> 1);
  c.packed = reinterpret_cast<const uint8_t*>(at + (field >> 1));
  if (m_form == Form::kChanges) {
    ZeroFill(m_state.get(), m_recordSize);
    std::fill(m_stateBlocks.begin(), m_stateBlocks.end(), 0);
  }
  ReadPacked();
  m_readValid = true;
}

void PackedBytesList::ReadNext() const {
  Cursor& c = m_read;
  if (c.length == kLengthUnknown)
    c.length = PackedLength(c.packed, m_recordSize);
  const char* at = reinterpret_cast<const char*>(c.packed) + c.length;
  const Block* block = &m_blocks[c.block];
  // An entry never spans two blocks; a block may end with none of them.
  while (at == block->start + block->filled) {
    ++c.block;
    block = &m_blocks[c.block];
    at = block->start;
  }
  size_t field = 0;
  at = GetHeader(at, &field);
  if (field != 1) {
    c.key = std::string_view(at, field >> 1);
    at += field >> 1;
  }
  c.packed = reinterpret_cast<const uint8_t*>(at);
  ReadPacked();
  ++c.index;
}

void PackedBytesList::ReadPacked() const {
  Cursor& c = m_read;
  c.length = m_form == Form::kChanges
                 ? ApplyPacked(c.packed, SIZE_MAX, m_state.get(), m_recordSize,
                               m_stateBlocks.data())
                 : kLengthUnknown;
}

void PackedBytesList::Seek(size_t i) const {
  if (i >= m_size) throw std::out_of_range("no such entry");
  if (!m_readValid || m_read.index > i) ReadFirst();
  while (m_read.index < i) ReadNext();
}

std::string_view PackedBytesList::Get(size_t i, void* record,
                                      size_t size) const {
  if (size != m_recordSize) throw std::invalid_argument("not this list's size");
  Seek(i);
  if (m_form == Form::kWhole) {
    // The whole record's tokens end where they have covered it.
    m_read.length = UnpackRecord(m_read.packed, m_read.length, record, size);
    return m_read.key;
  }
  // The state is zero outside the blocks written since the first entry.
  // The link pass reads every entry into one frame copy, which is zero
  // there unless the store wrote into it: looking costs less than writing.
  auto* const out = static_cast<uint8_t*>(record);
  ForEachBlockRun(
      m_stateBlocks, size,
      [&](size_t at, size_t n) {
        std::memcpy(out + at, m_state.get() + at, n);
      },
      [&](size_t at, size_t n) {
        if (!AllZeroBytes(out + at, n)) std::memset(out + at, 0, n);
      });
  return m_read.key;
}

void PackedBytesList::ZeroAsLast(void* record, size_t size) const {
  if (m_size == 0 || size != m_recordSize) {
    throw std::invalid_argument("not this list's last record");
  }
  if (m_form == Form::kWhole) {
    ZeroAsPacked(m_lastPacked, m_lastPackedLength, record, size);
    return;
  }
  ForEachBlockRun(m_baseBlocks, size, [&](size_t at, size_t n) {
    std::memset(static_cast<uint8_t*>(record) + at, 0, n);
  });
}

std::string_view PackedBytesList::Key(size_t i) const {
  Seek(i);
  return m_read.key;
}

void PackedBytesList::Wipe() {
  for (Block& block : m_blocks) {
    SecureWipe(block.start, block.used);
    block.used = 0;
  }
  SecureWipe(m_base.get(), m_base ? m_recordSize : 0);
  SecureWipe(m_state.get(), m_state ? m_recordSize : 0);
}

PackedBytesList::~PackedBytesList() { Wipe(); }

void PackedBytesList::Clear() {
  Wipe();
  m_size = 0;
  m_blocks.clear();
  m_cursor = nullptr;
  m_room = 0;
  m_blockSize = 0;
  m_recordSize = 0;
  m_lastKey = std::string_view();
  m_base.reset();
  m_state.reset();
  m_lastPacked = nullptr;
  m_lastPackedLength = 0;
  m_baseBlocks.clear();
  m_stateBlocks.clear();
  m_readValid = false;
}

}  // namespace vantry
