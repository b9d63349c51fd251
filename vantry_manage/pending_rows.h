// The rows of the items made in a transaction, held until the flush writes
// them: packed one after another in large blocks, not an allocation each (a
// hundred thousand small strings cost their headers, their rounding and
// the malloc calls). A block that held a sealed password is wiped before it
// is freed.
#ifndef VANTRY_MANAGE_PENDING_ROWS_H_
#define VANTRY_MANAGE_PENDING_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantry {

class PendingRows {
 public:
  // Where a row is; size 0 for none.
  struct Place {
    uint32_t block = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
  };

  // Room for size bytes of a row at *place: its own bytes when they are
  // enough (an update of the same size writes over them), else fresh room,
  // the old bytes left to be freed with their block. secret: the row will
  // hold a sealed password. A size above kBlockSize throws
  // std::length_error.
  char* Reserve(Place* place, uint32_t size, bool secret);
  const char* Bytes(const Place& place) const {
    return m_blocks[place.block].bytes.get() + place.offset;
  }
  // The row is written or gone; its block is freed (wiped first when it
  // held a secret) once it holds no other row, unless rows still go there.
  void Release(Place* place);
  // Frees every block.
  void Clear();

  ~PendingRows() { Clear(); }

  static constexpr uint32_t kBlockSize = 1u << 20;

  // For tests: the blocks that are allocated now.
  size_t BlocksHeld() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    uint32_t used = 0;
    uint32_t rows = 0;  // rows placed here and not released
    bool secret = false;
  };
  void Free(Block* block);

  std::vector<Block> m_blocks;  // the last one takes the new rows
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_PENDING_ROWS_H_
