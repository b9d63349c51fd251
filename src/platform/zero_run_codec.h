// The packed form of a fixed-size record with its runs of zero bytes
// squeezed out: (zero count, literal count, literal bytes) tokens, the
// counts as LEB128 varints, the record's size known to the reader. The
// packed record lists keep their records so; the form never changes.
#ifndef VANTRY_PLATFORM_ZERO_RUN_CODEC_H_
#define VANTRY_PLATFORM_ZERO_RUN_CODEC_H_

#include <cstddef>
#include <cstdint>

namespace vantry {

// The most bytes the packed form of a record of size bytes can take.
size_t PackedRecordBound(size_t size);

// Writes the packed form of record (size bytes) into out, which has room
// for PackedRecordBound(size), and returns its length. The scan takes the
// widest vectors the processor has (cpu_features.h), and the plain words
// where it has none; the form is the same with each.
size_t PackRecord(const void* record, size_t size, uint8_t* out);

// Unpacks the length bytes of a packed form into record (size bytes).
void UnpackRecord(const uint8_t* packed, size_t length, void* record,
                  size_t size);

// Writes zero over the bytes that the packed form holds non-zero: a record
// equal to it becomes all zero, at the cost of its non-zero bytes rather
// than of its size. REQUIRES: record is size bytes, as packed.
void ZeroAsPacked(const uint8_t* packed, size_t length, void* record,
                  size_t size);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_ZERO_RUN_CODEC_H_
