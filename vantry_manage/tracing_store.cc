/*
 * Each operation formats one JSON line, passes it to the sink before returning, and answers 0. The
 * two add calls draw on separate counters and write the new identity into the caller's record, so
 * a later update of that record shows those bytes in its dump. Longer lines are built in the
 * shared m_line without any locking, so calls on one store must not overlap.
 */
#include "vantry_manage/tracing_store.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "vantry_manage/trace_identities.h"

namespace vantry {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Grows out once to its final size, then fills the new part through a pointer, high digit first:
// the byte 0x4f becomes "4f".
void AppendHex(std::string* out, const uint8_t* bytes, size_t size) {
  const size_t start = out->size();
  out->resize(start + 2 * size);
  char* p = &(*out)[start];
  for (size_t i = 0; i < size; ++i) {
    *p++ = kHexDigits[bytes[i] >> 4];
    *p++ = kHexDigits[bytes[i] & 0x0f];
  }
}

// Printable ASCII stands as itself (with the two JSON escapes); every other
// byte as \u00XX, so a GBK location is shown byte for byte.
void AppendQuoted(std::string* out, const char* text, uint32_t length) {
  out->push_back('"');
  for (uint32_t i = 0; i < length; ++i) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 on, and the shifted value
    // then would not be a valid index into kHexDigits.
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c <= 0x7e) {
      out->push_back(static_cast<char>(c));
    } else {
      out->append("\\u00");
      out->push_back(kHexDigits[c >> 4]);
      out->push_back(kHexDigits[c & 0x0f]);
    }
  }
  out->push_back('"');
}

}  // namespace

TracingStore::TracingStore(Sink sink) : m_sink(std::move(sink)) {}

TracingStore::TracingStore(std::FILE* out)
    : m_sink([out](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
      }) {}

void TracingStore::SetCategoryIdentity(category_info* record, uint32_t n) {
  SetTraceCategoryIdentity(record, n);
}

void TracingStore::SetItemIdentity(item_info* record, uint32_t m) {
  SetTraceItemIdentity(record, m);
}

std::string TracingStore::ResultLine(int32_t result) {
  return "{\"result\":" + std::to_string(result) + "}";
}

int32_t TracingStore::init(const char* location, uint32_t length) {
  m_line.assign("{\"op\":\"init\",\"location\":");
  AppendQuoted(&m_line, location, length);
  // This counts the location's raw bytes; the quoted text above can be longer through its escapes.
  m_line.append(",\"length\":").append(std::to_string(length)).append("}");
  m_sink(m_line);
  return 0;
}

int32_t TracingStore::get_root_info(category_info* root) {
  // Clearing comes first, as it would otherwise wipe the identity set next.
  std::memset(root, 0, sizeof *root);
  SetCategoryIdentity(root, 1);
  m_sink("{\"op\":\"get_root_info\",\"result\":0}");
  return 0;
}

int32_t TracingStore::delete_content(uint32_t category_id) {
  m_sink("{\"op\":\"delete_content\",\"id\":" + std::to_string(category_id) +
         "}");
  return 0;
}

int32_t TracingStore::add_category_to_category(uint32_t parent_id,
                                               category_info* fresh) {
  const uint32_t n = m_nextCategory++;
  // Fills only the id and identity; the other fields stay as the caller passed them.
  SetCategoryIdentity(fresh, n);
  m_sink("{\"op\":\"add_category_to_category\",\"parent\":" +
         std::to_string(parent_id) + ",\"id\":" + std::to_string(n) + "}");
  return 0;
}

int32_t TracingStore::update_category_info(category_info* record) {
  m_line.assign("{\"op\":\"update_category_info\",\"record\":\"");
  AppendHex(&m_line, reinterpret_cast<const uint8_t*>(record), sizeof *record);
  m_line.append("\"}");
  m_sink(m_line);
  return 0;
}

int32_t TracingStore::add_item_to_category(uint32_t category_id,
                                           item_info* fresh) {
  const uint32_t m = m_nextItem++;
  SetItemIdentity(fresh, m);
  m_sink("{\"op\":\"add_item_to_category\",\"category\":" +
         std::to_string(category_id) + ",\"item\":" + std::to_string(m) + "}");
  return 0;
}

int32_t TracingStore::update_item_info(item_info* record) {
  m_line.assign("{\"op\":\"update_item_info\",\"record\":\"");
  // Index of the record's first hex digit, needed to find the password after the dump is appended.
  const size_t start = m_line.size();
  AppendHex(&m_line, reinterpret_cast<const uint8_t*>(record), sizeof *record);
  // The password never leaves the process in the clear; a length beyond
  // the array masks the whole array and nothing past it.
  uint32_t secret = record->password_length;
  if (secret > sizeof record->password) secret = sizeof record->password;
  // Two digits stand for each byte, so offsets double: a password length of 3 overwrites six
  // digits with "2a2a2a". This must happen before the sink sees the line.
  const size_t at = start + 2 * offsetof(item_info, password);
  for (size_t i = 0; i < 2 * size_t{secret}; i += 2) {
    m_line[at + i] = '2';
    m_line[at + i + 1] = 'a';
  }
  m_line.append("\"}");
  m_sink(m_line);
  return 0;
}

int32_t TracingStore::create_default_content() {
  m_sink("{\"op\":\"create_default_content\"}");
  return 0;
}

int32_t TracingStore::flush_to_disk() {
  m_sink("{\"op\":\"flush_to_disk\"}");
  return 0;
}

// Neither counter is reset here, so numbering would run on if the same object were used again.
int32_t TracingStore::uninit() {
  m_sink("{\"op\":\"uninit\"}");
  return 0;
}

}  // namespace vantry
