// Out of memory at every allocation of a small transfer. This executable
// replaces the global allocation functions (operator new and new[] in all
// their forms; malloc, calloc and realloc too where no sanitizer owns them)
// with ones that count the requests made while armed and refuse the Nth.
// For every N up to the count of a clean run the transfer must return -1
// or complete, never crash, free everything it took, and leave the store
// with the calls of a clean run or a clean prefix ended by the catch-all's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "support/forwarding_store.h"
#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/sqlite_store.h"
#include "vantry_manage/store_reader.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTRY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTRY_SANITIZED 1
#endif
#endif

#ifndef VANTRY_SANITIZED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
#endif

namespace {

// The blocks handed out while armed and not yet freed, in an open-addressed
// table that needs no allocation of its own.
constexpr size_t kSlots = size_t{1} << 20;
void* g_live[kSlots];
size_t g_liveCount = 0;

bool g_armed = false;
size_t g_baseline = 0;     // blocks still live from earlier armed scopes
size_t g_requests = 0;     // requests seen while armed
size_t g_failAt = 0;       // refuse this request (1-based); 0: none
bool g_failAfter = false;  // and every one after it

size_t Slot(const void* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  v ^= v >> 29;
  v *= 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(v >> 17) & (kSlots - 1);
}

void Track(void* p) {
  size_t i = Slot(p);
  while (g_live[i] != nullptr) i = (i + 1) & (kSlots - 1);
  g_live[i] = p;
  ++g_liveCount;
}

void Untrack(void* p) {
  if (p == nullptr || g_liveCount == 0) return;
  size_t i = Slot(p);
  while (g_live[i] != p) {
    if (g_live[i] == nullptr) return;  // not taken while armed
    i = (i + 1) & (kSlots - 1);
  }
  // Backward-shift deletion keeps every probe chain unbroken.
  g_live[i] = nullptr;
  --g_liveCount;
  for (size_t j = (i + 1) & (kSlots - 1); g_live[j] != nullptr;
       j = (j + 1) & (kSlots - 1)) {
    const size_t home = Slot(g_live[j]);
    const bool movable =
        (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      g_live[i] = g_live[j];
      g_live[j] = nullptr;
      i = j;
    }
  }
}

// True when this request is to be refused.
bool Refuse() {
  if (!g_armed) return false;
  ++g_requests;
  if (g_failAt == 0) return false;
  return g_requests == g_failAt || (g_failAfter && g_requests > g_failAt);
}

void* RawAllocate(size_t size) {
#ifdef VANTRY_SANITIZED
  return std::malloc(size ? size : 1);
#else
  return __libc_malloc(size ? size : 1);
#endif
}

void RawFree(void* p) {
#ifdef VANTRY_SANITIZED
  std::free(p);
#else
  __libc_free(p);
#endif
}

void* Allocate(size_t size) {
  if (Refuse()) return nullptr;
  void* p = RawAllocate(size);
  if (p != nullptr && g_armed) Track(p);
  return p;
}

void* AllocateAligned(size_t size, std::align_val_t align) {
  if (Refuse()) return nullptr;
  const auto a = static_cast<size_t>(align);
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p != nullptr && g_armed) Track(p);
  return p;
}

void Release(void* p) {
  Untrack(p);
  RawFree(p);
}

// Blocks taken since the last arming and not yet freed. Blocks kept from
// earlier scopes (first-use caches of the runtime) stay out of the count.
size_t Leaked() { return g_liveCount - g_baseline; }

// Arms the counter for one scope.
struct Armed {
  Armed(size_t failAt, bool failAfter) {
    g_baseline = g_liveCount;
    g_requests = 0;
    g_failAt = failAt;
    g_failAfter = failAfter;
    g_armed = true;
  }
  ~Armed() { g_armed = false; }
};

}  // namespace

void* operator new(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(size_t size, std::align_val_t align) {
  void* p = AllocateAligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void* operator new(size_t size, std::align_val_t align,
                   const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  Release(p);
}

#ifndef VANTRY_SANITIZED
extern "C" {
void* malloc(size_t size) {
  if (Refuse()) return nullptr;
  void* p = __libc_malloc(size);
  if (p != nullptr && g_armed) Track(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  if (Refuse()) return nullptr;
  void* p = __libc_calloc(n, size);
  if (p != nullptr && g_armed) Track(p);
  return p;
}
void* realloc(void* old, size_t size) {
  if (old == nullptr) return malloc(size);
  if (Refuse()) return nullptr;  // the old block stays as it was
  void* p = __libc_realloc(old, size);
  if (p != nullptr || size == 0) Untrack(old);
  if (p != nullptr && g_armed) Track(p);
  return p;
}
void free(void* p) {
  Untrack(p);
  __libc_free(p);
}
}
#endif

namespace vantry {
namespace {

// The fixture, copied once for this process: the transfer reads its file
// exclusively, so a file that other tests read at the same time would now
// and then fail to load. Call it before arming.
const std::string& FixturePath() {
  static TempDir dir;
  static const std::string path = dir.Write(
      "links.xml", ReadFileBytes(VANTRY_TEST_DATA_DIR "/e2e/links.xml"));
  return path;
}

std::vector<std::string> Names(const RecordingStore& store) {
  std::vector<std::string> names;
  for (const StoreCall& c : store.calls()) names.push_back(c.op);
  return names;
}

// A refused request ends the transfer with -1 and the calls of the clean
// run up to the fault (the last one possibly half recorded, as the store's
// own copy of it may be what was refused), then the catch-all's; or, when
// the file could not be loaded, with no call at all.
void ExpectCleanPrefix(const std::vector<std::string>& got,
                       const std::vector<std::string>& clean) {
  if (got.empty()) return;
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "create_default_content");
  EXPECT_EQ(got.back(), "uninit");
  const size_t before = got.size() - 2;
  ASSERT_LE(before, clean.size());
  for (size_t i = 0; i < before; ++i) {
    if (i + 1 == before && got[i].empty()) continue;
    EXPECT_EQ(got[i], clean[i]) << "call " << i + 1;
  }
}

// Every category and item of the store at path as bytes (passwords left
// out, since they are sealed afresh each time).
std::string Content(const std::string& path) {
  std::string out;
  StoreVisitor v;
  v.category = [&](uint32_t parent, const category_info& r) {
    out.append(reinterpret_cast<const char*>(&parent), sizeof parent);
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
  };
  v.item = [&](uint32_t category, uint32_t linked, const item_info& r) {
    out.append(reinterpret_cast<const char*>(&category), sizeof category);
    out.append(reinterpret_cast<const char*>(&linked), sizeof linked);
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
  };
  ReadStore(path, v);
  return out;
}

struct FaultRun {
  int32_t result;
  std::vector<std::string> calls;
  size_t requests;
  size_t leaked;
};

FaultRun TransferWithFault(size_t failAt, bool failAfter) {
  const std::string& fixture = FixturePath();
  FaultRun run;
  {
    RecordingStore* store;
    {
      Armed armed(failAt, failAfter);
      store = new (std::nothrow) RecordingStore;
      if (store == nullptr) return {-1, {}, g_requests, Leaked()};
      run.result = RunTransfer(*store, fixture.c_str(), "db");
      ClearCollectedLists();
      run.requests = g_requests;
    }
    run.calls = Names(*store);
    delete store;
  }
  run.leaked = Leaked();
  return run;
}

TEST(AllocationFailure, EveryRequestOfASmallTransfer) {
  TransferWithFault(0, false);  // first-use allocations of the runtime
  const FaultRun clean = TransferWithFault(0, false);
  ASSERT_EQ(clean.result, 0);
  ASSERT_EQ(clean.leaked, 0u);
  ASSERT_GT(clean.requests, 10u);
  RecordProperty("positions", static_cast<int>(clean.requests));

  for (bool failAfter : {false, true}) {
    for (size_t n = 1; n <= clean.requests; ++n) {
      SCOPED_TRACE(std::string(failAfter ? "from" : "only") + " request " +
                   std::to_string(n));
      const FaultRun run = TransferWithFault(n, failAfter);
      ASSERT_EQ(run.leaked, 0u);
      if (run.result == 0) {
        ASSERT_EQ(run.calls, clean.calls);
      } else {
        ASSERT_EQ(run.result, -1);
        if (!failAfter) ExpectCleanPrefix(run.calls, clean.calls);
      }
    }
  }
}

// Forwards to a store; while exempt_uninit is set, the store's uninit runs
// with no request refused.
class UninitExemptStore final : public ForwardingStore {
 public:
  UninitExemptStore(HistoryStore& inner, bool exempt)
      : ForwardingStore(inner), m_exempt(exempt) {}
  int32_t uninit() override {
    const bool armed = g_armed;
    if (m_exempt) g_armed = false;
    const int32_t result = target().uninit();
    g_armed = armed;
    return result;
  }

 private:
  bool m_exempt;
};

// The same against the SQLite store, whose own requests fail as well: the
// database keeps its bytes, or, when the request refused came after the
// flush, holds the new content whole.
void SqliteStoreKeepsItsBytes(bool exemptUninit) {
  const std::string& fixture = FixturePath();
  TempDir dir;
  const std::string db = dir.Path("history.db");
  {
    SqliteStore store;
    ASSERT_EQ(RunTransfer(store, fixture.c_str(), db.c_str()), 0);
  }
  const std::string before = ReadFileBytes(db);
  const std::string saved = dir.Path("saved.db");
  std::filesystem::copy_file(db, saved);

  auto once = [&](size_t failAt) {
    int32_t result;
    size_t requests;
    {
      Armed armed(failAt, false);
      SqliteStore* store = new (std::nothrow) SqliteStore;
      if (store == nullptr) return std::make_pair(-1, g_requests);
      {
        UninitExemptStore outer(*store, exemptUninit);
        result = RunTransfer(outer, fixture.c_str(), db.c_str());
      }
      delete store;
      ClearCollectedLists();
      requests = g_requests;
    }
    EXPECT_EQ(Leaked(), 0u);
    return std::make_pair(result, requests);
  };
  once(0);
  std::filesystem::copy_file(saved, db,
                             std::filesystem::copy_options::overwrite_existing);
  const size_t total = once(0).second;
  const std::string full = Content(db);
  ::testing::Test::RecordProperty("positions", static_cast<int>(total));
  size_t after_flush = 0;
  for (size_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("only request " + std::to_string(n));
    std::filesystem::copy_file(
        saved, db, std::filesystem::copy_options::overwrite_existing);
    const int32_t result = once(n).first;
    ASSERT_FALSE(std::filesystem::exists(db + "-journal"));
    // A close refused memory may leave the write-ahead log behind: it holds
    // committed pages only, and the next open takes them in.
    if (exemptUninit) {
      ASSERT_FALSE(std::filesystem::exists(db + "-wal"));
    }
    if (result == 0) {
      ASSERT_TRUE(Content(db) == full);
    } else {
      ASSERT_EQ(result, -1);
      if (ReadFileBytes(db) != before) {
        ++after_flush;
        ASSERT_TRUE(Content(db) == full) << "the store holds other content";
      }
    }
  }
  ::testing::Test::RecordProperty("refused_after_flush",
                                  static_cast<int>(after_flush));
}

TEST(AllocationFailure, SqliteStoreKeepsItsBytes) {
  SqliteStoreKeepsItsBytes(/*exemptUninit=*/true);
}

// The same with the store's own uninit refused as well: uninit must let its
// session go before anything can fail, or the error path's
// create_default_content would write outside any transaction, straight
// into the flushed store.
TEST(AllocationFailure, SqliteStoreUninitRefused) {
  SqliteStoreKeepsItsBytes(/*exemptUninit=*/false);
}

}  // namespace
}  // namespace vantry
