#include "vantry_manage/held_item.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "vantry_manage/record_fields.h"
#include "vantry_manage/store_schema.h"

namespace vantry {
namespace {

enum class Op : uint8_t { kWords, kText, kReference };

struct Step {
  Op op;
  uint32_t offset;  // in the record
  uint32_t count;   // words of a run; a text's room
};

// The packing in record order, the identity and the password left out as
// PackItemFields leaves them (the identity first, given back first); fixed
// fields that lie together make one run of words.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = [] {
    std::vector<Step> out;
    size_t words = 0;
    if (ItemRecordFields().front().role != FieldRole::kIdentity)
      throw std::logic_error("the item's identity is not its first field");
    for (const RecordField& f : ItemRecordFields()) {
      if (f.role == FieldRole::kIdentity || f.type == FieldType::kSecret)
        continue;
      const auto offset = static_cast<uint32_t>(f.offset);
      if (f.role == FieldRole::kReference) {
        out.push_back({Op::kReference, offset, 0});
      } else if (IsCounted(f)) {
        out.push_back({Op::kText, offset, static_cast<uint32_t>(f.size)});
      } else {
        if (f.size % 4 != 0)
          throw std::logic_error("a fixed item field not of whole words");
        const auto count = static_cast<uint32_t>(f.size / 4);
        words += count;
        if (!out.empty() && out.back().op == Op::kWords &&
            out.back().offset + 4 * out.back().count == offset)
          out.back().count += count;
        else
          out.push_back({Op::kWords, offset, count});
      }
    }
    if (words > 64) throw std::logic_error("more fixed words than mask bits");
    return out;
  }();
  return steps;
}

uint32_t Load(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr size_t kIdentity = sizeof(item_info::identity);
constexpr size_t kReference = sizeof(item_info::category_ref);
constexpr size_t kMask = 8;

}  // namespace

size_t HeldItem::MostPackedSize() {
  static const size_t most = [] {
    size_t n = 0;
    for (const RecordField& f : ItemRecordFields())
      if (f.type != FieldType::kSecret) n += f.size;
    return n;
  }();
  return most;
}

size_t HeldItem::MostSize() { return kMask + MostPackedSize() - kIdentity; }

size_t HeldItem::Hold(const item_info& record, bool keep_reference, char* out) {
  const auto* base = reinterpret_cast<const uint8_t*>(&record);
  uint64_t mask = 0;
  unsigned bit = 0;
  uint32_t last = 0;  // a text's count is the word before it
  char* at = out + kMask;
  for (const Step& s : Steps()) {
    switch (s.op) {
      case Op::kWords:
        for (uint32_t w = 0; w < s.count; ++w, ++bit) {
          last = Load(base + s.offset + 4 * w);
          if (last == 0) continue;
          mask |= uint64_t{1} << bit;
          std::memcpy(at, &last, 4);
          at += 4;
        }
        break;
      case Op::kText: {
        const uint32_t n = KeptTextBytes(last, s.count);
        std::memcpy(at, base + s.offset, n);
        at += n;
        break;
      }
      case Op::kReference:
        if (keep_reference) {
          std::memcpy(at, base + s.offset, kReference);
          at += kReference;
        }
        break;
    }
  }
  std::memcpy(out, &mask, kMask);
  return static_cast<size_t>(at - out);
}

size_t HeldItem::Unhold(const char* held, bool reference_kept,
                        const uint8_t* identity, const uint8_t* reference,
                        char* out) {
  uint64_t mask;
  std::memcpy(&mask, held, kMask);
  const char* from = held + kMask;
  char* at = out;
  std::memcpy(at, identity, kIdentity);
  at += kIdentity;
  uint32_t last = 0;
  for (const Step& s : Steps()) {
    switch (s.op) {
      case Op::kWords:
        for (uint32_t w = 0; w < s.count; ++w, mask >>= 1) {
          last = 0;
          if (mask & 1) {
            std::memcpy(&last, from, 4);
            from += 4;
          }
          std::memcpy(at, &last, 4);
          at += 4;
        }
        break;
      case Op::kText: {
        const uint32_t n = KeptTextBytes(last, s.count);
        std::memcpy(at, from, n);
        from += n;
        at += n;
        break;
      }
      case Op::kReference:
        if (reference_kept) {
          std::memcpy(at, from, kReference);
          from += kReference;
        } else {
          std::memcpy(at, reference, kReference);
        }
        at += kReference;
        break;
    }
  }
  return static_cast<size_t>(at - out);
}

}  // namespace vantry
