// An append-only list of (key, fixed-size record) pairs that keeps each
// record packed (zero_run_codec.h), on the 64-bit builds as its changes
// from the record before: a mostly empty 12 KB record costs about as much
// as the bytes it holds, or as those where it differs from the one before.
// A walk yields every pair exactly as it was appended, in order. Its memory
// is wiped before it is freed or reused: the records may hold passwords.
#ifndef VANTRY_PLATFORM_PACKED_RECORD_LIST_H_
#define VANTRY_PLATFORM_PACKED_RECORD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/secure_wipe.h"
#include "platform/zero_run_codec.h"

namespace vantry {

class PackedBytesList {
 public:
  // How the records are kept: each as its changes from the one before
  // (least memory), or each whole (least work where registers are few:
  // the changes' packing takes the 32-bit builds a tenth of the transfer).
  enum class Form { kChanges, kWhole };
  static constexpr Form kDefaultForm =
      sizeof(void*) >= 8 ? Form::kChanges : Form::kWhole;

  explicit PackedBytesList(Form form = kDefaultForm) : m_form(form) {}
  ~PackedBytesList();
  PackedBytesList(const PackedBytesList&) = delete;
  PackedBytesList& operator=(const PackedBytesList&) = delete;

  // REQUIRES: size is the same for every record of the list.
  void Append(std::string_view key, const void* record, size_t size);
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // Wipes and frees every entry; the list is then as new.
  void Clear();

  // Unpacks entry i into record (size bytes) and returns its key, which
  // stays valid until Clear. Entries are read in order: the entry after
  // the one read last (or the same, or one further on) costs its own
  // bytes; going back reads again from the first.
  std::string_view Get(size_t i, void* record, size_t size) const;
  // Writes zero over every byte that the last record appended may hold
  // non-zero: a record equal to it becomes all zero, at the cost of its
  // non-zero bytes (kWhole) or of the blocks where the records so far held
  // anything (kChanges) rather than of its size.
  // REQUIRES: record is size bytes and equal to the last one appended.
  void ZeroAsLast(void* record, size_t size) const;
  // The key of entry i; valid until Clear. A key equal to the entry
  // before's is kept once, for both. It reads on to entry i as Get does,
  // and a Get of the same entry then only copies its record.
  std::string_view Key(size_t i) const;

 private:
  // A block of entries; bytes [start, start + filled) hold whole entries,
  // [start, start + used) were written (for the wipe).
  struct Block {
    std::unique_ptr<char[]> memory;
    char* start;
    size_t used;
    size_t filled;
  };
  // Where the reading stands: at entry index, whose key is key and whose
  // packed changes, of length bytes, start at packed in block `block`; the
  // state holds its record. A whole record's length is found only when it
  // is needed (by its unpacking, or to step past it): the link pass
  // unpacks most entries it reads, and one walk over the tokens does both.
  static constexpr size_t kLengthUnknown = static_cast<size_t>(-1);
  struct Cursor {
    size_t index = 0;
    size_t block = 0;
    const uint8_t* packed = nullptr;
    size_t length = 0;
    std::string_view key;
  };
  // Starts a new block unless the last one has bytes of room left.
  void MakeRoom(size_t bytes);
  void Wipe();
  void ReadFirst() const;
  void ReadNext() const;
  // With kChanges, the length of the entry the reading stands at and its
  // changes applied to the state; with kWhole, kLengthUnknown.
  void ReadPacked() const;
  // Reads on to entry i, from the first when the reading stands beyond it.
  void Seek(size_t i) const;

  const Form m_form;
  std::vector<Block> m_blocks;
  char* m_cursor = nullptr;  // the free room of the last block
  size_t m_room = 0;
  size_t m_blockSize = 0;  // of the last block's room
  size_t m_size = 0;
  size_t m_recordSize = 0;
  std::string_view m_lastKey;
  // The last record appended, which the next one's changes are packed
  // against; and the record of the entry that Get read last.
  std::unique_ptr<uint8_t[]> m_base;
  std::unique_ptr<uint8_t[]> m_state;
  // Bit k: a literal has written to 64-byte block k of the base since the
  // first record (of the state since the first entry read): outside those
  // blocks it is all zero.
  std::vector<uint64_t> m_baseBlocks;
  mutable std::vector<uint64_t> m_stateBlocks;
  // The packed form of the last record appended.
  const uint8_t* m_lastPacked = nullptr;
  size_t m_lastPackedLength = 0;
  mutable Cursor m_read;
  mutable bool m_readValid = false;
};

template <typename Record>
class PackedRecordList {
  static_assert(std::is_trivially_copyable<Record>::value, "plain records");

 public:
  explicit PackedRecordList(
      PackedBytesList::Form form = PackedBytesList::kDefaultForm)
      : m_list(form) {}
  void Append(std::string_view key, const Record& record) {
    m_list.Append(key, &record, sizeof(Record));
  }
  size_t size() const { return m_list.size(); }
  bool empty() const { return m_list.empty(); }
  void Clear() { m_list.Clear(); }

  std::string_view Key(size_t i) const { return m_list.Key(i); }
  // Unpacks entry i into record.
  void Get(size_t i, Record* record) const {
    m_list.Get(i, record, sizeof(Record));
  }
  // Makes a record equal to the last one appended all zero.
  void ZeroAsLast(Record* record) const {
    m_list.ZeroAsLast(record, sizeof(Record));
  }
  // f(std::string_view key, const Record& record) for each entry, head to
  // tail; the record reference is valid only during the call. The copy it
  // refers to is wiped after the last call (also when f throws).
  template <typename F>
  void ForEach(F&& f) const {
    struct Wiped {
      void operator()(Record* r) const {
        SecureWipe(r, sizeof(Record));
        delete r;
      }
    };
    const std::unique_ptr<Record, Wiped> record(new Record());
    for (size_t i = 0; i < m_list.size(); ++i) {
      const std::string_view key = m_list.Get(i, record.get(), sizeof(Record));
      f(key, static_cast<const Record&>(*record));
    }
  }

 private:
  PackedBytesList m_list;
};

}  // namespace vantry

#endif  // VANTRY_PLATFORM_PACKED_RECORD_LIST_H_
