/*
 * Packs rows into fixed-size blocks, filling only the last one, and counts the live rows in each
 * so that a block's memory can go when its count reaches zero. A freed block keeps its slot in the
 * vector, since places refer to blocks by index.
 */
#include "vantry_manage/pending_rows.h"

#include <sodium.h>

#include <stdexcept>

namespace vantry {

char* PendingRows::Reserve(Place* place, uint32_t size, bool secret) {
  if (size > kBlockSize) throw std::length_error("a pending row too large");
  // A shrinking row stays put: 80 bytes over 100 keeps the offset, and the 20 spare bytes are not
  // used again by other rows.
  if (place->size != 0 && size <= place->size) {
    Block& block = m_blocks[place->block];
    block.secret = block.secret || secret;
    place->size = size;
    return block.bytes.get() + place->offset;
  }
  Release(place);
  if (m_blocks.empty() || kBlockSize - m_blocks.back().used < size) {
    // The block that took the rows so far keeps them; it goes once they do.
    if (!m_blocks.empty() && m_blocks.back().rows == 0) Free(&m_blocks.back());
    m_blocks.emplace_back();
    m_blocks.back().bytes.reset(new char[kBlockSize]);
  }
  Block& block = m_blocks.back();
  place->block = static_cast<uint32_t>(m_blocks.size() - 1);
  place->offset = block.used;
  place->size = size;
  block.used += size;
  ++block.rows;
  block.secret = block.secret || secret;
  return block.bytes.get() + place->offset;
}

void PendingRows::Release(Place* place) {
  if (place->size == 0) return;
  Block& block = m_blocks[place->block];
  place->size = 0;
  // The last block is spared even when empty, as it still takes rows; Reserve frees it on moving
  // to a new one.
  if (--block.rows == 0 && &block != &m_blocks.back()) Free(&block);
}

void PendingRows::Free(Block* block) {
  if (block->secret) sodium_memzero(block->bytes.get(), block->used);
  block->bytes.reset();
  block->used = block->rows = 0;
  block->secret = false;
}

void PendingRows::Clear() {
  for (Block& block : m_blocks)
    if (block.bytes) Free(&block);
  m_blocks.clear();
}

size_t PendingRows::BlocksHeld() const {
  size_t held = 0;
  for (const Block& block : m_blocks) held += block.bytes != nullptr;
  return held;
}

}  // namespace vantry
