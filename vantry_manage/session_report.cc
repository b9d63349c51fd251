/*
 * Builds up the account of a session from a stream of events: Began opens each call, and Returned
 * or Threw closes it. The overloads that take a record run the plain Returned first, then use the
 * record to keep a set of known categories, against which item references are judged. The first
 * failure stays in place until a new session replaces the whole object. The object has no lock, so
 * it belongs to the thread that makes the calls; only the item count is mirrored in an atomic for
 * others.
 */
#include "vantry_manage/session_report.h"

#include <atomic>
#include <cstring>

namespace vantry {
namespace {

template <typename Identity, size_t N>
Identity IdentityOf(const uint8_t (&bytes)[N]) {
  static_assert(sizeof(Identity) == N, "identity size");
  Identity out;
  std::memcpy(out.data(), bytes, N);
  return out;
}

// items_added, mirrored for readers on other threads.
std::atomic<uint64_t> g_itemsSoFar{0};

// Small identities above this go to the set: the bits stay at most 2 MB
// whatever numbers a store gives.
constexpr uint32_t kMostBits = 1u << 24;

}  // namespace

bool SessionReport::ItemSet::Small(const ItemIdentity& item, uint32_t* number) {
  // Any non-zero byte after the first four makes the identity a large one, and then *number is
  // left unwritten.
  for (size_t i = 4; i < item.size(); ++i)
    if (item[i]) return false;
  std::memcpy(number, item.data(), 4);
  return *number < kMostBits;
}

bool SessionReport::ItemSet::Insert(const ItemIdentity& item) {
  uint32_t n;
  if (!Small(item, &n)) return m_others.insert(item).second;
  const size_t word = n / 64;
  // Growth at least doubles, so rising numbers cost few copies. With 4 words held, item 300 (word
  // 4) makes them 8, while item 6400 (word 100) makes them 101.
  if (word >= m_bits.size())
    m_bits.resize(word + 1 > 2 * m_bits.size() ? word + 1 : 2 * m_bits.size());
  const uint64_t bit = uint64_t{1} << (n % 64);
  const bool fresh = (m_bits[word] & bit) == 0;
  m_bits[word] |= bit;
  return fresh;
}

bool SessionReport::ItemSet::Erase(const ItemIdentity& item) {
  uint32_t n;
  if (!Small(item, &n)) return m_others.erase(item) != 0;
  const size_t word = n / 64;
  // A number past the held words was never inserted, so there is nothing to clear and no reason to
  // grow.
  if (word >= m_bits.size()) return false;
  const uint64_t bit = uint64_t{1} << (n % 64);
  const bool was = (m_bits[word] & bit) != 0;
  m_bits[word] &= ~bit;
  return was;
}

void SessionReport::ItemSet::Clear() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint64_t>().swap(m_bits);
  m_others.clear();
}

vantry_manage_session_info SessionReport::Fresh() {
  vantry_manage_session_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  // 0 is already the number of init, so "no failure" needs a negative value.
  info.failed_call = -1;
  return info;
}

void SessionReport::Began(vantry_manage_call call) {
  // An init that directly follows an init that threw keeps the counts and the first failure, so
  // calls is then 2. The flag drops with every call, so any other call in between ends this
  // exception.
  if (call == VANTRY_MANAGE_CALL_INIT && !m_initThrew) {
    *this = SessionReport();
    g_itemsSoFar.store(0, std::memory_order_relaxed);
  }
  m_initThrew = false;
  ++m_info.calls;
}

void SessionReport::Returned(vantry_manage_call call, int32_t result) {
  if (result != 0) {
    NoteFailure(call, result, false);
    if (call == VANTRY_MANAGE_CALL_UNINIT) m_info.open = 0;
    return;
  }
  switch (call) {
    case VANTRY_MANAGE_CALL_INIT:
      m_info.open = 1;
      break;
    case VANTRY_MANAGE_CALL_DELETE_CONTENT:
      ForgetContent();
      break;
    case VANTRY_MANAGE_CALL_ADD_ITEM_TO_CATEGORY:
      g_itemsSoFar.store(++m_info.items_added, std::memory_order_relaxed);
      break;
    case VANTRY_MANAGE_CALL_CREATE_DEFAULT_CONTENT:
      m_info.default_content = 1;
      break;
    case VANTRY_MANAGE_CALL_FLUSH_TO_DISK:
      m_info.flushed = 1;
      break;
    case VANTRY_MANAGE_CALL_UNINIT:
      m_info.open = 0;
      break;
    default:
      break;
  }
}

void SessionReport::Returned(vantry_manage_call call, int32_t result,
                             const category_info* record) {
  Returned(call, result);
  if (result != 0 || record == nullptr) return;
  const auto identity = IdentityOf<CategoryIdentity>(record->identity);
  // The root is also remembered outside the set, so that ForgetContent can put it back.
  if (call == VANTRY_MANAGE_CALL_GET_ROOT_INFO) {
    m_root = identity;
    m_rootKnown = true;
    m_categories.insert(identity);
  } else if (call == VANTRY_MANAGE_CALL_ADD_CATEGORY_TO_CATEGORY) {
    m_categories.insert(identity);
    ++m_info.categories_added;
  }
}

void SessionReport::Returned(vantry_manage_call call, int32_t result,
                             const item_info* record) {
  Returned(call, result);
  if (result != 0 || record == nullptr) return;
  const auto item = IdentityOf<ItemIdentity>(record->identity);
  const auto ref = IdentityOf<CategoryIdentity>(record->category_ref);
  // An all-zero reference names no category, even should a store give
  // such an identity.
  if (ref != CategoryIdentity{} && m_categories.count(ref) > 0) {
    // Insert and Erase tell whether membership changed, so an item counts once: two updates naming
    // a known category give 1, and a third naming none gives 0.
    if (m_linked.Insert(item)) ++m_info.items_linked;
  } else if (m_linked.Erase(item)) {
    --m_info.items_linked;
  }
}

void SessionReport::Threw(vantry_manage_call call) {
  NoteFailure(call, 0, true);
  if (call == VANTRY_MANAGE_CALL_INIT) m_initThrew = true;
  if (call == VANTRY_MANAGE_CALL_UNINIT) m_info.open = 0;
}

void SessionReport::NoteFailure(vantry_manage_call call, int32_t result,
                                bool threw) {
  // A number from 0 up means a failure is already held, and later ones must not replace it.
  if (m_info.failed_call >= 0) return;
  m_info.failed_call = call;
  m_info.failed_result = result;
  m_info.failed_threw = threw ? 1 : 0;
}

void SessionReport::ForgetContent() {
  m_categories.clear();
  if (m_rootKnown) m_categories.insert(m_root);
  m_linked.Clear();
  m_info.categories_added = m_info.items_added = m_info.items_linked = 0;
  g_itemsSoFar.store(0, std::memory_order_relaxed);
}

vantry_manage_session_info SessionReport::Info() const { return m_info; }

uint64_t SessionItemsSoFar() {
  // Relaxed order is enough, as the number stands alone and announces no other data.
  return g_itemsSoFar.load(std::memory_order_relaxed);
}

SessionReport& TheSessionReport() {
  static SessionReport report;
  return report;
}

}  // namespace vantry
