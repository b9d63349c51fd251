// A history store that keeps nothing: every call becomes one JSON line,
// handed to a sink in call order, so a whole transfer reads as text. It
// gives identities the same way every time (see below) and always succeeds.
#ifndef VANTRY_MANAGE_TRACING_STORE_H_
#define VANTRY_MANAGE_TRACING_STORE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "store/history_store.h"
#include "store/records.h"

namespace vantry {

// Identities: the root is category 1, new categories get 2, 3, ... and new
// items 1, 2, ...; category n carries the 32-bit little-endian words n at
// offset 0 and 16n+1 to 16n+6 at offsets 4 to 27, item m the words 16m+0 to
// 16m+6 at offsets 0 to 27.
//
// Lines (no trailing newline is passed to the sink):
//   {"op":"init","location":"...","length":N}
//   {"op":"get_root_info","result":0}
//   {"op":"delete_content","id":ID}
//   {"op":"add_category_to_category","parent":P,"id":NEW}
//   {"op":"add_item_to_category","category":C,"item":M}
//   {"op":"update_category_info","record":"HEX"}
//   {"op":"update_item_info","record":"HEX"}
//   {"op":"create_default_content"} {"op":"flush_to_disk"} {"op":"uninit"}
// HEX is the whole record, two lowercase digits a byte, with the password's
// bytes (as many as its length says, at most its array) shown as 2a.
class TracingStore final : public HistoryStore {
 public:
  // Receives one complete line per call; must not throw into the transfer
  // unless the caller wants the transfer to fail.
  using Sink = std::function<void(std::string_view line)>;

  explicit TracingStore(Sink sink);
  // Writes each line and a '\n' to out and flushes it, so a trace survives
  // the host going down. out must outlive the store; it is not closed.
  explicit TracingStore(std::FILE* out);

  int32_t init(const char* location, uint32_t length) override;
  int32_t get_root_info(category_info* root) override;
  int32_t delete_content(uint32_t category_id) override;
  int32_t add_category_to_category(uint32_t parent_id,
                                   category_info* fresh) override;
  int32_t update_category_info(category_info* record) override;
  int32_t add_item_to_category(uint32_t category_id, item_info* fresh) override;
  int32_t update_item_info(item_info* record) override;
  int32_t create_default_content() override;
  int32_t flush_to_disk() override;
  int32_t uninit() override;

  // The closing line, {"result":R}, written by whoever knows the result.
  static std::string ResultLine(int32_t result);
  void WriteResult(int32_t result) { m_sink(ResultLine(result)); }

  static void SetCategoryIdentity(category_info* record, uint32_t n);
  static void SetItemIdentity(item_info* record, uint32_t m);

 private:
  Sink m_sink;
  std::string m_line;  // reused: an item line is about 25 KB
  uint32_t m_nextCategory = 2;
  uint32_t m_nextItem = 1;
};

}  // namespace vantry

#endif  // VANTRY_MANAGE_TRACING_STORE_H_
