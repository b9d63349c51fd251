#include "platform/packed_record_list.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/process_heap.h"
#include "platform/secure_wipe.h"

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
constexpr uintptr_t kHugeAlign = uintptr_t{2} << 20;

}  // namespace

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
    m_blocks.push_back(Block{std::move(block), start, 0});
    m_blockSize = size;
    m_cursor = start;
    m_room = size;
  }
  char* p = m_cursor;
  m_cursor += bytes;
  m_room -= bytes;
  Block& last = m_blocks.back();
  const auto used = static_cast<size_t>(m_cursor - last.start);
  if (used > last.used) last.used = used;
  return p;
}

void PackedBytesList::Append(std::string_view key, const void* record,
                             size_t size) {
  // Room for the entry first, so that a failing allocation leaves the list
  // as it was. Entries go in chunks that never move: a growing array would
  // copy all of them, into new pages, each time it doubled.
  if (m_size == m_entryChunks.size() * kEntriesPerChunk) {
    m_entryChunks.reserve(m_entryChunks.size() + 1);
    m_entryChunks.emplace_back(new Entry[kEntriesPerChunk]);
  }
  // Items of one folder name it one after another: a key equal to the one
  // before is kept once, and the new entry views the earlier copy.
  const char* sharedKey = nullptr;
  if (m_size > 0 && !key.empty()) {
    const Entry& before = At(m_size - 1);
    if (before.key_length == key.size() &&
        std::memcmp(before.key, key.data(), key.size()) == 0) {
      sharedKey = before.key;
    }
  }
  const size_t keyBytes = sharedKey != nullptr ? 0 : key.size();
  const auto* bytes = static_cast<const uint8_t*>(record);
  char* p;
  size_t packed;
  const size_t bound = PackedRecordBound(size);
  if (keyBytes + bound <= m_room) {
    // Packed straight into the block's free room, and only what it took
    // is kept. The packing may write anywhere in its bound, so all of it
    // counts as used, for the wipe.
    p = m_cursor;
    Block& last = m_blocks.back();
    const size_t touched =
        static_cast<size_t>(p - last.start) + keyBytes + bound;
    if (touched > last.used) last.used = touched;
    packed = PackRecord(bytes, size, reinterpret_cast<uint8_t*>(p + keyBytes));
    Reserve(keyBytes + packed);
  } else {
    // Near a block's end: packed aside first, so that the block is left
    // only when the packed form does not fit what remains of it.
    if (m_scratch.size() < bound) {
      SecureWipe(m_scratch.data(), m_scratch.size());
      m_scratch.resize(bound);
    }
    packed = PackRecord(bytes, size, m_scratch.data());
    p = Reserve(keyBytes + packed);
    std::memcpy(p + keyBytes, m_scratch.data(), packed);
  }
  if (keyBytes != 0) std::memcpy(p, key.data(), keyBytes);
  At(m_size) =
      Entry{sharedKey != nullptr ? sharedKey : p,
            reinterpret_cast<const uint8_t*>(p + keyBytes),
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
  ZeroAsPacked(e.packed, e.packed_length, record, size);
}

void PackedBytesList::Wipe() {
  for (Block& block : m_blocks) {
    SecureWipe(block.start, block.used);
    block.used = 0;
  }
  SecureWipe(m_scratch.data(), m_scratch.size());
}

PackedBytesList::~PackedBytesList() { Wipe(); }

void PackedBytesList::Clear() {
  Wipe();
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
