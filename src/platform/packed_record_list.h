// An append-only list of (key, fixed-size record) pairs that keeps each
// record in its packed form (zero_run_codec.h), so that a mostly empty
// 12 KB record costs about as much as the bytes it really holds. A walk
// yields every pair exactly as it was appended, in order. Its memory is
// wiped before it is freed or reused: the records may hold passwords.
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
  PackedBytesList() = default;
  ~PackedBytesList();
  PackedBytesList(const PackedBytesList&) = delete;
  PackedBytesList& operator=(const PackedBytesList&) = delete;

  void Append(std::string_view key, const void* record, size_t size);
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // Wipes and frees every entry; the list is then as new.
  void Clear();

  // Unpacks entry i into record (size bytes) and returns its key, which
  // stays valid until Clear.
  std::string_view Get(size_t i, void* record, size_t size) const;
  // Writes zero over the bytes that entry i holds non-zero: a record equal
  // to entry i becomes all zero, at the cost of its non-zero bytes rather
  // than of its size. REQUIRES: record is size bytes, as appended.
  void ZeroAsEntry(size_t i, void* record, size_t size) const;
  // The key of entry i, without unpacking its record; valid until Clear.
  // A key equal to the entry before's is kept once, for both.
  std::string_view Key(size_t i) const {
    const Entry& e = At(i);
    return std::string_view(e.key, e.key_length);
  }

 private:
  struct Entry {
    const char* key;
    const uint8_t* packed;
    uint32_t key_length;
    uint32_t packed_length;
  };
  // A block of packed keys and records; bytes [start, start + used) were
  // written.
  struct Block {
    std::unique_ptr<char[]> memory;
    char* start;
    size_t used;
  };
  char* Reserve(size_t bytes);
  void Wipe();

  std::vector<Block> m_blocks;
  char* m_cursor = nullptr;  // the free room of the last block
  size_t m_room = 0;
  size_t m_blockSize = 0;  // of the last block's room
  static constexpr size_t kEntriesPerChunk = 4096;
  Entry& At(size_t i) const {
    return m_entryChunks[i / kEntriesPerChunk][i % kEntriesPerChunk];
  }

  std::vector<std::unique_ptr<Entry[]>> m_entryChunks;
  size_t m_size = 0;
  std::vector<uint8_t> m_scratch;  // reused by Append
};

template <typename Record>
class PackedRecordList {
  static_assert(std::is_trivially_copyable<Record>::value, "plain records");

 public:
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
  // Makes a record equal to entry i all zero (see PackedBytesList).
  void ZeroAsEntry(size_t i, Record* record) const {
    m_list.ZeroAsEntry(i, record, sizeof(Record));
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
