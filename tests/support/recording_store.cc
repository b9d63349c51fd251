/*
 * Stands in for a history store: each operation first passes through Log, which counts it, may
 * throw in its place, and otherwise appends an entry whose remaining fields the operation then
 * fills in. Tests read the log back as entries or, through Ops, as lines of text. New ids come
 * from two counters, so the same calls give the same numbers each time.
 */
#include "support/recording_store.h"

#include <cstring>

#include "vantry_manage/trace_identities.h"

namespace vantry {
namespace {

template <typename Record>
std::vector<uint8_t> Bytes(const Record* r) {
  const auto* p = reinterpret_cast<const uint8_t*>(r);
  return std::vector<uint8_t>(p, p + sizeof(Record));
}

// An item's first identity word is 16 times its number, so 48 gives item 3.
uint32_t ItemNumber(const item_info& r) {
  uint32_t w;
  std::memcpy(&w, r.identity, 4);
  return w / 16;
}

}  // namespace

RecordingStore::RecordingStore() {
  std::memset(&m_root, 0, sizeof m_root);
  SetCategoryIdentity(&m_root, 1);
}

void RecordingStore::SetCategoryIdentity(category_info* record, uint32_t n) {
  SetTraceCategoryIdentity(record, n);
}

void RecordingStore::SetItemIdentity(item_info* record, uint32_t m) {
  SetTraceItemIdentity(record, m);
}

// The returned reference points into m_calls and holds only until the next Log, which may move the
// entries.
StoreCall& RecordingStore::Log(const char* op) {
  ++m_attempts;
  // Goes by m_attempts, which also counts calls that threw, so once the threshold is reached it
  // stays reached. uninit is counted too but let through.
  if (m_throwFrom != 0 && m_attempts >= m_throwFrom &&
      std::strcmp(op, "uninit") != 0) {
    throw StoreFault();
  }
  // Goes by the logged calls: with m_throwOn at 3 and two entries logged, this call throws and
  // leaves no entry. The reset makes it a single fault; without it the log would stay at two
  // entries and the next call would throw again.
  if (m_throwOn != 0 && m_calls.size() + 1 == m_throwOn) {
    m_throwOn = 0;
    throw StoreFault();
  }
  m_calls.emplace_back();
  m_calls.back().op = op;
  return m_calls.back();
}

std::vector<std::string> RecordingStore::Ops() const {
  std::vector<std::string> out;
  for (const StoreCall& c : m_calls) {
    std::string line = c.op;
    if (c.op == "init" || c.op == "delete_content" ||
        c.op == "add_category_to_category" || c.op == "add_item_to_category") {
      line += "(" + std::to_string(c.arg) + ")";
    }
    if (c.op == "add_category_to_category" || c.op == "add_item_to_category") {
      line += "=" + std::to_string(c.result_id);
    }
    if (c.op == "update_category_info") {
      line += "(" + std::to_string(c.category().id) + ")";
    }
    if (c.op == "update_item_info") {
      line += "(" + std::to_string(ItemNumber(c.item())) + ")";
    }
    out.push_back(line);
  }
  return out;
}

int32_t RecordingStore::init(const char* location, uint32_t length) {
  StoreCall& c = Log("init");
  c.arg = length;
  c.location.assign(location, length);
  return 0;
}

int32_t RecordingStore::get_root_info(category_info* root) {
  Log("get_root_info");
  // The refused call is already in the log, and the caller's record stays untouched.
  if (m_rootResult != 0) return m_rootResult;
  *root = m_root;
  return 0;
}

int32_t RecordingStore::delete_content(uint32_t category_id) {
  Log("delete_content").arg = category_id;
  return 0;
}

int32_t RecordingStore::add_category_to_category(uint32_t parent_id,
                                                 category_info* fresh) {
  StoreCall& c = Log("add_category_to_category");
  c.arg = parent_id;
  // Copied before the new identity is written, so the log shows the record as the caller sent it.
  c.record = Bytes(fresh);
  c.result_id = m_nextCategory++;
  SetCategoryIdentity(fresh, c.result_id);
  return 0;
}

int32_t RecordingStore::update_category_info(category_info* record) {
  Log("update_category_info").record = Bytes(record);
  return 0;
}

int32_t RecordingStore::add_item_to_category(uint32_t category_id,
                                             item_info* fresh) {
  StoreCall& c = Log("add_item_to_category");
  c.arg = category_id;
  c.record = Bytes(fresh);
  c.result_id = m_nextItem++;
  SetItemIdentity(fresh, c.result_id);
  return 0;
}

int32_t RecordingStore::update_item_info(item_info* record) {
  Log("update_item_info").record = Bytes(record);
  return 0;
}

int32_t RecordingStore::create_default_content() {
  Log("create_default_content");
  return 0;
}

int32_t RecordingStore::flush_to_disk() {
  Log("flush_to_disk");
  return 0;
}

int32_t RecordingStore::uninit() {
  Log("uninit");
  return 0;
}

}  // namespace vantry
