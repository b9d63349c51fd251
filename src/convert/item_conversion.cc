#include "convert/item_conversion.h"

#include <cstdint>
#include <cstring>

#include "convert/date_time_text.h"
#include "convert/value_decoding.h"
#include "platform/cpu_features.h"
#include "platform/decimal_text.h"
#include "platform/gbk.h"
#include "platform/ole_date_time.h"

namespace vantry {
namespace {

enum class Field {
  kNone,
  kUrl,
  kReferrer,
  kNeedsLogin,
  kUserName,
  kPassword,
  kComment,
  kThreadNumber,
  kStartTime,
  kFinishTime,
  kTaskState,
  kCompleteBytes,
  kStartupMode,
  kFileSize,
  kFilePath,
  kUserDefinedName,
  kNameModified,
  kCategory,
  kContentId,
};

struct TagRow {
  std::string_view name;
  Field field;
};

// No two names are equal ignoring case, so at most one row matches a tag.
constexpr TagRow kTags[] = {
    {"URL", Field::kUrl},
    {"REFEREPAGE", Field::kReferrer},
    {"ISNEEDLOGIN", Field::kNeedsLogin},
    {"USERNAME", Field::kUserName},
    {"PASSWORD", Field::kPassword},
    {"COMMENT", Field::kComment},
    {"THREADNUMBER", Field::kThreadNumber},
    {"STARTTIME", Field::kStartTime},
    {"FINISHEDTIME", Field::kFinishTime},
    {"TASKSTATE", Field::kTaskState},
    {"COMPLETEBYTES", Field::kCompleteBytes},
    {"STARTUPMODE", Field::kStartupMode},
    {"FILESIZE", Field::kFileSize},
    {"FILEPATH", Field::kFilePath},
    {"USERDEFINEFILENAME", Field::kUserDefinedName},
    {"USERMODIFYFILENAME", Field::kNameModified},
    {"CAT", Field::kCategory},
    {"CID", Field::kContentId},
};
constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];
constexpr uint8_t kNoRow = 0xFF;

// The rows by length and the low five bits of the first letter (the same
// for both cases): every tag of an item is looked up, and a search through
// all rows mispredicts on every one of them. Rows that share a slot are
// chained; a name compare confirms the match.
constexpr size_t kLengthSlots = 32;
constexpr size_t TagSlot(size_t length, char first) {
  return length * 32 + (static_cast<unsigned char>(first) & 31);
}
struct TagIndex {
  uint8_t head[kLengthSlots * 32] = {};
  uint8_t next[kTagCount] = {};
};
constexpr TagIndex MakeTagIndex() {
  TagIndex index;
  for (auto& h : index.head) h = kNoRow;
  for (size_t i = kTagCount; i-- > 0;) {
    const size_t slot = TagSlot(kTags[i].name.size(), kTags[i].name[0]);
    index.next[i] = index.head[slot];
    index.head[slot] = static_cast<uint8_t>(i);
  }
  return index;
}
constexpr TagIndex kTagIndex = MakeTagIndex();

constexpr bool AllCapitals(std::string_view name) {
  for (const char c : name) {
    if (c < 'A' || c > 'Z') return false;
  }
  return !name.empty();
}
constexpr bool AllRowsCapitals() {
  for (const TagRow& row : kTags) {
    if (!AllCapitals(row.name)) return false;
  }
  return true;
}
static_assert(AllRowsCapitals(), "SameCapitalName compares capitals only");

// A name of capital letters compares with a tag of its length in 32-bit
// words (one register on every build): clearing bit 5 of a byte gives a
// capital exactly for that capital and its small letter (a byte from 0x80
// up keeps bit 7). The words start at 0, 4, ...; the last one ends at the
// name's end, overlapping the one before. A row's words are made once.
constexpr size_t kMaxWords = 5;
struct NameWords {
  uint32_t word[kMaxWords] = {};
};
constexpr uint32_t FourBytes(std::string_view name, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(name[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(name[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[at + 3])) << 24;
}
constexpr NameWords MakeNameWords(std::string_view name) {
  NameWords words;
  if (name.size() < 4) {
    for (size_t i = 0; i < name.size(); ++i) {
      words.word[0] |=
          static_cast<uint32_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    }
    return words;
  }
  const size_t whole = (name.size() - 1) / 4;
  for (size_t i = 0; i < whole; ++i) words.word[i] = FourBytes(name, 4 * i);
  words.word[whole] = FourBytes(name, name.size() - 4);
  return words;
}
struct TagWords {
  NameWords rows[kTagCount];
};
constexpr TagWords MakeTagWords() {
  TagWords words;
  for (size_t i = 0; i < kTagCount; ++i) {
    words.rows[i] = MakeNameWords(kTags[i].name);
  }
  return words;
}
constexpr TagWords kTagWords = MakeTagWords();
constexpr bool AllRowsShort() {
  for (const TagRow& row : kTags) {
    if ((row.name.size() - 1) / 4 >= kMaxWords) return false;
  }
  return true;
}
static_assert(AllRowsShort(), "SameCapitalName compares at most five words");

// Four bytes from p, the first lowest (as the rows' words are made).
inline uint32_t LoadLittle32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// AsciiNameIEquals(tag, row's name). REQUIRES: equal sizes.
inline bool SameCapitalName(std::string_view tag, const NameWords& name) {
  constexpr uint32_t kFold = 0xDFDFDFDFu;
  const auto n = static_cast<uint32_t>(tag.size());
  const char* t = tag.data();
  if (n < 4) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < n; ++i) {
      word |= static_cast<uint32_t>(static_cast<unsigned char>(t[i]))
              << (8 * i);
    }
    return (word & kFold) == name.word[0];
  }
  const uint32_t whole = (n - 1) / 4;
  uint32_t diff = (LoadLittle32(t + n - 4) & kFold) ^ name.word[whole];
  // Unrolled: a loop of at most four steps costs more in its own control.
  switch (whole) {
    case 4:
      diff |= (LoadLittle32(t + 12) & kFold) ^ name.word[3];
      [[fallthrough]];
    case 3:
      diff |= (LoadLittle32(t + 8) & kFold) ^ name.word[2];
      [[fallthrough]];
    case 2:
      diff |= (LoadLittle32(t + 4) & kFold) ^ name.word[1];
      [[fallthrough]];
    case 1:
      diff |= (LoadLittle32(t) & kFold) ^ name.word[0];
      break;
    default:
      break;
  }
  return diff == 0;
}

// The slot holds rows of the tag's length only.
inline Field LookupTag(std::string_view tag) {
  if (tag.empty() || tag.size() >= kLengthSlots) return Field::kNone;
  for (uint8_t i = kTagIndex.head[TagSlot(tag.size(), tag[0])]; i != kNoRow;
       i = kTagIndex.next[i]) {
    if (SameCapitalName(tag, kTagWords.rows[i])) return kTags[i].field;
  }
  return Field::kNone;
}

// The old history's task states onto the store's.
int32_t MapTaskState(int32_t old) {
  switch (old) {
    case 0:
      return 2;
    case 1:
      return 10;
    case 2:
      return 11;
    case 3:
      return 12;
    case 4:
      return 0;
    default:
      return 12;
  }
}

constexpr int32_t kStateFinished = 11;
constexpr int32_t kStateMarked = 12;
constexpr int32_t kMarkerValue = 9999;

// A decoded value kept past the loop that decoded it (the last one of its
// tag wins). Values are short: most stay in the object, on the stack.
class KeptValue {
 public:
  void Assign(std::string_view value) {
    if (value.size() <= sizeof m_inline) {
      if (!value.empty()) std::memcpy(m_inline, value.data(), value.size());
      m_view = std::string_view(m_inline, value.size());
    } else {
      m_heap.assign(value);
      m_view = m_heap;
    }
  }
  std::string_view view() const { return m_view; }

 private:
  char m_inline[512];  // left uninitialised: only m_view's bytes are read
  std::string m_heap;
  std::string_view m_view;
};

}  // namespace

std::string GetChildValue(const CXmlDocument& /*document*/,
                          const CXmlNode& node, std::string_view name) {
  const CXmlNode* child = CXmlNode::FindChild(node, name);
  if (child == nullptr) return {};
  return DecodeWrappedValue(child->GetText());
}

namespace {

// What an item's children leave for after the loop over them.
struct ItemValues {
  KeptValue category;
  KeptValue filePath;
  KeptValue userDefinedName;
  bool nameModified = false;
  COleDateTime start;
  COleDateTime finish;
};

// The referrer is the text of the field's first empty-named child (null:
// none), wrapped twice (GetChildValue, decoded again).
void ApplyReferrer(item_info* record, const std::string_view* inner) {
  if (inner == nullptr) {
    CopyNulFreeText(&record->referrer_length, record->referrer, {});
    return;
  }
  CDecodeBuffer outerBuffer(inner->size());
  const std::string_view once = DecodeWrappedValue(*inner, outerBuffer);
  CDecodeBuffer innerBuffer(once.size());
  CopyNulFreeText(&record->referrer_length, record->referrer,
                  DecodeWrappedValue(once, innerBuffer));
}

// One child's decoded value for a field other than the referrer, in
// document order.
VANTRY_ALWAYS_INLINE inline void ApplyValue(item_info* record, Field field,
                                            std::string_view value,
                                            ItemValues& kept) {
  switch (field) {
    case Field::kUrl:
      CopyNulFreeText(&record->url_length, record->url, value);
      break;
    case Field::kNeedsLogin:
      record->needs_login = DecimalToInt32(value);
      break;
    case Field::kUserName:
      CopyNulFreeText(&record->user_name_length, record->user_name, value);
      break;
    case Field::kPassword:
      CopyNulFreeText(&record->password_length, record->password, value);
      break;
    case Field::kComment:
      CopyNulFreeText(&record->comment_length, record->comment, value);
      break;
    case Field::kThreadNumber:
      record->thread_count = DecimalToInt32(value);
      break;
    case Field::kStartTime:
      kept.start = ParseDateTimeText(value);
      record->start_time = kept.start.GetDayCount();
      break;
    case Field::kFinishTime:
      kept.finish = ParseDateTimeText(value);
      record->finish_time = kept.finish.GetDayCount();
      break;
    case Field::kTaskState:
      record->task_state = MapTaskState(DecimalToInt32(value));
      break;
    case Field::kCompleteBytes:
      record->completed_bytes = ParseDecimalU64(value);
      break;
    case Field::kStartupMode:
      record->startup_mode = DecimalToInt32(value) != 0 ? 1 : 0;
      break;
    case Field::kFileSize:
      record->file_size = ParseDecimalU64(value);
      break;
    case Field::kFilePath:
      kept.filePath.Assign(value);
      break;
    case Field::kUserDefinedName:
      kept.userDefinedName.Assign(value);
      break;
    case Field::kNameModified:
      kept.nameModified = DecimalToInt32(value) != 0;
      break;
    case Field::kCategory:
      kept.category.Assign(value);
      break;
    case Field::kContentId:
      // The record holds 20 bytes; further digits are dropped.
      record->content_id_length = static_cast<uint32_t>(
          HexToBytes(value, record->content_id, sizeof record->content_id));
      break;
    case Field::kNone:
    case Field::kReferrer:
      break;
  }
}

// What comes after the children: the fields made of several values, the
// constants, the store call and the copy kept for the link pass.
int32_t FinishItem(HistoryStore& store, item_info* record, ItemValues& kept,
                   PackedRecordList<item_info>& itemEntries) {
  if (kept.nameModified) {
    CopyNulFreeText(&record->user_file_name_length, record->user_file_name,
                    kept.userDefinedName.view());
  }

  // Directory up to and including the last backslash, file name after it;
  // a 0x5C trail byte of a double-byte character is not a backslash.
  const std::string_view path = kept.filePath.view();
  const size_t slash = MbsReverseFind(path, '\\');
  const size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  CopyNulFreeText(&record->directory_length, record->directory,
                  path.substr(0, split));
  CopyNulFreeText(&record->file_name_length, record->file_name,
                  path.substr(split));

  record->has_received_data = record->completed_bytes != 0 ? 1 : 0;
  record->reserved_11936 = 1;
  record->reserved_11896 = 0;

  // Times before the end of 1970-01-01 count as missing.
  static const COleDateTime limit = ParseDateTimeText("1970-01-01 23:59:59");
  COleDateTime& start = kept.start;
  const COleDateTime& finish = kept.finish;
  const int32_t state = record->task_state;
  if (state == kStateFinished) {
    if (start < limit) {
      start = finish - COleDateTimeSpan(0, 0, 0, 1);
      record->start_time = start.GetDayCount();
    }
    record->elapsed_days = (finish - start).GetTotalDays();
  } else {
    if (start < limit) {
      record->start_time = 0.0;
      record->finish_time = 0.0;
    } else if (finish < limit) {
      record->finish_time = 0.0;
    }
    record->elapsed_days = 0.0;
  }

  record->start_time_copy = record->start_time;
  record->reserved_11920 = 0;
  record->state_marker = state == kStateMarked ? kMarkerValue : 0;

  store.update_item_info(record);

  if (!kept.category.view().empty()) {
    itemEntries.Append(kept.category.view(), *record);
  }
  return 1;
}

}  // namespace

int32_t TransferItem(HistoryStore& store, item_info* record,
                     const CXmlDocument& /*document*/, const CXmlNode& itemNode,
                     PackedRecordList<item_info>& itemEntries) {
  ItemValues kept;
  for (const CXmlNode* child = itemNode.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    const Field field = LookupTag(child->GetTag());
    if (field == Field::kNone) continue;
    if (field == Field::kReferrer) {
      const CXmlNode* inner = CXmlNode::FindChild(*child, "");
      const std::string_view text =
          inner ? inner->GetText() : std::string_view();
      ApplyReferrer(record, inner ? &text : nullptr);
      continue;
    }
    // Most values are short and decode inside this frame.
    const std::string_view text = child->GetText();
    CDecodeBuffer buffer(text.size());
    ApplyValue(record, field, DecodeWrappedValue(text, buffer), kept);
  }
  return FinishItem(store, record, kept, itemEntries);
}

int32_t TransferItem(HistoryStore& store, item_info* record,
                     const CXmlDocument& /*document*/, const CXmlFragment& item,
                     PackedRecordList<item_info>& itemEntries) {
  ItemValues kept;
  const size_t count = item.Count();
#if SIZE_MAX > 0xFFFFFFFFu
  // A decode call for each text: on the 64-bit builds a call is cheap, and
  // a batch's arrays cost more than they save there (measured).
  for (size_t i = 0; i < count; ++i) {
    if (item.IsGrandchild(i)) continue;
    const Field field = LookupTag(item.Tag(i));
    if (field == Field::kNone) continue;
    if (field == Field::kReferrer) {
      // The first empty-named one among the child's own children, which
      // follow it.
      size_t j = i + 1;
      while (j < count && item.IsGrandchild(j) && !item.Tag(j).empty()) ++j;
      const bool found = j < count && item.IsGrandchild(j);
      const std::string_view text = found ? item.Text(j) : std::string_view();
      ApplyReferrer(record, found ? &text : nullptr);
      continue;
    }
    const std::string_view text = item.Text(i);
    CDecodeBuffer buffer(text.size());
    ApplyValue(record, field, DecodeWrappedValue(text, buffer), kept);
  }
#else
  // On the 32-bit builds each vector call realigns the stack and loads its
  // constants again (eight vector registers): the texts are decoded in
  // batches, each in one call, then applied in document order. A decode
  // changes nothing else, so the order of effects is that of one loop.
  constexpr size_t kBatch = 32;
  Field fields[kBatch];
  WrappedPiece texts[kBatch];
  WrappedPiece values[kBatch];
  size_t i = 0;
  while (i < count) {
    size_t n = 0;
    size_t room = 0;
    for (; i < count && n < kBatch; ++i) {
      if (item.IsGrandchild(i)) continue;
      const Field field = LookupTag(item.Tag(i));
      if (field == Field::kNone) continue;
      std::string_view text;
      if (field == Field::kReferrer) {
        // The first empty-named one among the child's own children, which
        // follow it; without one the referrer is emptied (kNone marks it).
        size_t j = i + 1;
        while (j < count && item.IsGrandchild(j) && !item.Tag(j).empty()) ++j;
        if (j < count && item.IsGrandchild(j)) {
          text = item.Text(j);
        } else {
          fields[n] = Field::kNone;
          texts[n++] = WrappedPiece{nullptr, 0};
          room += WrappedValueRoom(0);
          continue;
        }
      } else {
        text = item.Text(i);
      }
      // A batch stays within one buffer's inline room unless a text alone
      // needs more.
      const size_t need = WrappedValueRoom(text.size());
      if (n != 0 && need > CDecodeBuffer::kInlineSize - room) break;
      fields[n] = field;
      texts[n++] = WrappedPiece{text.data(), text.size()};
      room += need;
    }
    CDecodeBuffer buffer(room);
    DecodeWrappedValues(texts, n, values, buffer.data());
    for (size_t k = 0; k < n; ++k) {
      if (fields[k] == Field::kNone) {
        ApplyReferrer(record, nullptr);
      } else if (fields[k] == Field::kReferrer) {
        CDecodeBuffer innerBuffer(values[k].size);
        CopyNulFreeText(&record->referrer_length, record->referrer,
                        DecodeWrappedValue(values[k].view(), innerBuffer));
      } else {
        ApplyValue(record, fields[k], values[k].view(), kept);
      }
    }
  }
#endif
  return FinishItem(store, record, kept, itemEntries);
}

}  // namespace vantry
