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

// Writes the changes that turn base into record (both size bytes) into out
// (room for PackedRecordBound) in the same form, and returns their length:
// the zero runs stand for bytes equal to base's, the literals hold the
// record's bytes where they differ. Records that follow one another and
// differ in a few fields take little room so; PackRecord(r) is
// PackChanges(r, all zero). Base is made equal to record, at the cost of
// the literals. With blocks, the literals are marked there as ApplyPacked
// marks them, and the blocks not marked on entry are taken to be all zero
// in base (as they are when every change to base was marked), which
// spares loading them.
size_t PackChanges(const void* record, void* base, size_t size, uint8_t* out,
                   uint64_t* blocks = nullptr);

// Unpacks the length bytes of a packed form into record (size bytes), and
// returns how many of them it read: the form's own length, found on the
// way, when length is larger (as ApplyPacked).
size_t UnpackRecord(const uint8_t* packed, size_t length, void* record,
                    size_t size);

// Writes a packed form's literal bytes over record (size bytes), leaving
// the bytes of its zero runs as they are: applied to base, the changes
// packed against base give the record again. Reads at most length bytes,
// and no further than the tokens that cover the record; returns how many.
// With blocks, sets bit k of blocks[k / 64] for each 64-byte block k of the
// record that a literal writes to.
size_t ApplyPacked(const uint8_t* packed, size_t length, void* record,
                   size_t size, uint64_t* blocks = nullptr);

// The length of the packed form at packed of a record of size bytes: its
// tokens end where they have covered the record.
size_t PackedLength(const uint8_t* packed, size_t size);

// Whether the size bytes at data are all zero, looked at with the
// packing's own scans (the widest vectors the processor has).
bool AllZeroBytes(const void* data, size_t size);

// Writes zero over the bytes that the packed form holds non-zero: a record
// equal to it becomes all zero, at the cost of its non-zero bytes rather
// than of its size. REQUIRES: record is size bytes, as packed.
void ZeroAsPacked(const uint8_t* packed, size_t length, void* record,
                  size_t size);

}  // namespace vantry

#endif  // VANTRY_PLATFORM_ZERO_RUN_CODEC_H_
