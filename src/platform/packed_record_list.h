// An append-only list of (key, fixed-size record) pairs that keeps each
// record with its runs of zero bytes squeezed out, so that a mostly empty
// 12 KB record costs about as much as the bytes it really holds. A walk
// yields every pair exactly as it was appended, in order.
#ifndef VANTRY_PLATFORM_PACKED_RECORD_LIST_H_
#define VANTRY_PLATFORM_PACKED_RECORD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantry {

// The most bytes the packed form of a record of size bytes can take.
size_t PackedRecordBound(size_t size);
// Writes the packed form of record (size bytes) into out, which has room
// for PackedRecordBound(size), and returns its length.
size_t PackRecord(const void* record, size_t size, uint8_t* out);
// Unpacks the length bytes of a packed form into record (size bytes).
void UnpackRecord(const uint8_t* packed, size_t length, void* record,
                  size_t size);

// How packing looks at a record's bytes: the widest vectors the processor
// has (the default), SSE2 where the build has it, or plain words (as where
// it does not). The packed form is the same with each; tests force each in
// turn so that all of them are checked on one machine.
enum class PackScan { kWidest, kNarrow, kWords };
void SetPackScanForTesting(PackScan scan);

class PackedBytesList {
 public:
  PackedBytesList() = default;
  PackedBytesList(const PackedBytesList&) = delete;
  PackedBytesList& operator=(const PackedBytesList&) = delete;

  void Append(std::string_view key, const void* record, size_t size);
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void Clear();

  // Unpacks entry i into record (size bytes) and returns its key, which
  // stays valid until Clear.
  std::string_view Get(size_t i, void* record, size_t size) const;
  // Writes zero over the bytes that entry i holds non-zero: a record equal
  // to entry i becomes all zero, at the cost of its non-zero bytes rather
  // than of its size. REQUIRES: record is size bytes, as appended.
  void ZeroAsEntry(size_t i, void* record, size_t size) const;
  // The key of entry i, without unpacking its record; valid until Clear.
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
  char* Reserve(size_t bytes);

  std::vector<std::unique_ptr<char[]>> m_blocks;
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
  // tail; the record reference is valid only during the call.
  template <typename F>
  void ForEach(F&& f) const {
    auto record = std::make_unique<Record>();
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
