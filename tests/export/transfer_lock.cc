// The exported function as several callers meet it: one transfer at a time
// in the process (a second thread waits for the first), a call from inside
// a store operation refused without a store call, null arguments refused,
// and the process-wide lists empty whenever no transfer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export/vantry_transfer.h"
#include "support/temp_file.h"
#include "tests/export/hooked_store.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

// What the hook does; the hook itself is a plain function, so the test's
// state lives here.
struct HookState {
  // Holds a lambda with captures, which the plain function pointer taken by HookedStoreSetHook
  // cannot carry.
  std::function<void(unsigned long call, const char* op)> action;
};
HookState g_hookState;

void RunHookAction(unsigned long call, const char* op) {
  // An empty std::function throws when called, and the action is empty during CleanTrace runs, so
  // those calls pass straight through.
  if (g_hookState.action) g_hookState.action(call, op);
}

class TransferLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HookedStoreSetHook(&RunHookAction);
    m_links = m_dir.CopyIn(VANTRY_TEST_DATA_DIR "/e2e/links.xml", "links.xml");
    m_sample = m_dir.CopyIn(VANTRY_SOURCE_DIR "/examples/old_history.xml",
                            "old_history.xml");
  }
  void TearDown() override {
    // The actions capture locals of the test body by reference. Those are gone once the body
    // returns, so the action must be dropped before another transfer can run it.
    g_hookState.action = nullptr;
    HookedStoreSetHook(nullptr);
  }

  // The trace one call alone gives for old at location.
  std::string CleanTrace(const std::string& old, const std::string& location) {
    // The location doubles as the path of the trace file, which is why it can be read back below.
    // EXPECT is used because a failed ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(vantryTransfer(old.c_str(), 0, 0, location.c_str()), 0);
    return ReadFileBytes(location);
  }

  TempDir m_dir;
  std::string m_links;
  std::string m_sample;
};

// The library counts a call before doing anything else in it, so an unchanged count proves that no
// store operation was even begun.
TEST_F(TransferLockTest, NullArgumentsGiveMinusOneWithoutAStoreCall) {
  const std::string location = m_dir.Path("null.trace");
  const unsigned long before = HookedStoreCalls();
  EXPECT_EQ(vantryTransfer(nullptr, 0, 0, location.c_str()), -1);
  EXPECT_EQ(vantryTransfer(m_links.c_str(), 0, 0, nullptr), -1);
  EXPECT_EQ(vantryTransfer(nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(HookedStoreCalls(), before);
}

TEST_F(TransferLockTest, ListsAreEmptyOnceATransferEndsOnEveryPath) {
  const std::string location = m_dir.Path("lists.trace");
  const std::string clean = CleanTrace(m_links, location);
  // The trace has one line per store call, so its newlines give the number of positions at which a
  // call can be made to throw.
  const auto calls =
      static_cast<unsigned long>(std::count(clean.begin(), clean.end(), '\n'));
  ASSERT_GT(calls, 5u);

  // The last call (uninit) sees the lists filled; once the call returns,
  // whether it went through or a store call threw, they are empty.
  for (unsigned long throwAt = 0; throwAt <= calls; ++throwAt) {
    SCOPED_TRACE("store throws at call " + std::to_string(throwAt));
    // The counter runs for the whole process, so calls are numbered relative to this transfer. If
    // 12 calls came before, first is 13, and throwAt 3 hits call 15, as 15 - 13 + 1 = 3.
    const unsigned long first = HookedStoreCalls() + 1;
    size_t itemsAtUninit = 0;
    g_hookState.action = [&](unsigned long call, const char* op) {
      // Read before the throw below, so the size is taken even when uninit is the call that
      // throws.
      if (std::string(op) == "uninit") itemsAtUninit = g_itemEntries.size();
      if (throwAt != 0 && call - first + 1 == throwAt) {
        throw std::runtime_error("store refuses");
      }
    };
    const int32_t result =
        vantryTransfer(m_links.c_str(), 0, 0, location.c_str());
    EXPECT_EQ(result, throwAt == 0 ? 0 : -1);
    // Without this check the test could pass on lists that were never filled. Failed runs are
    // judged only by what is left afterwards.
    if (throwAt == 0) {
      EXPECT_GT(itemsAtUninit, 0u);
    }
    EXPECT_EQ(g_itemEntries.size(), 0u);
    EXPECT_TRUE(g_categoryEntries.empty());
  }
}

TEST_F(TransferLockTest, CallFromInsideAStoreOperationIsRefused) {
  const std::string location = m_dir.Path("outer.trace");
  const std::string clean = CleanTrace(m_links, location);
  const auto calls =
      static_cast<unsigned long>(std::count(clean.begin(), clean.end(), '\n'));
  const std::string inner = m_dir.Path("inner.trace");
  // The first call, one in the middle and the last: with 12 calls these are 1, 6 and 12.
  for (const unsigned long at : {1ul, calls / 2, calls}) {
    SCOPED_TRACE("calls back at call " + std::to_string(at));
    const unsigned long first = HookedStoreCalls() + 1;
    // Both start at values the checks below reject, so a hook that never reaches its position
    // fails the test.
    int32_t innerResult = 0;
    unsigned long innerCalls = ~0ul;
    g_hookState.action = [&](unsigned long call, const char*) {
      if (call - first + 1 != at) return;
      // The outer call is already counted when its hook runs, so the difference holds only calls
      // made by the inner transfer.
      const unsigned long before = HookedStoreCalls();
      innerResult = vantryTransfer(m_sample.c_str(), 0, 0, inner.c_str());
      innerCalls = HookedStoreCalls() - before;
    };
    EXPECT_EQ(vantryTransfer(m_links.c_str(), 0, 0, location.c_str()), 0);
    EXPECT_EQ(innerResult, -1);
    EXPECT_EQ(innerCalls, 0u);
    // The refused call must leave the outer transfer undisturbed, down to the bytes of its trace.
    EXPECT_EQ(ReadFileBytes(location), clean);
  }
}

TEST_F(TransferLockTest, SecondCallerWaitsForTheFirst) {
  const std::string first = m_dir.Path("first.trace");
  const std::string second = m_dir.Path("second.trace");
  const std::string cleanFirst = CleanTrace(m_links, first);
  const std::string cleanSecond = CleanTrace(m_sample, second);
  // Removes the trace of the clean run, so the comparison at the end can only succeed on a file
  // the second thread wrote.
  std::remove(second.c_str());

  std::mutex mutex;
  std::condition_variable changed;
  bool firstInside = false;
  bool release = false;
  std::thread::id firstThread;
  g_hookState.action = [&](unsigned long, const char* op) {
    if (std::this_thread::get_id() != firstThread ||
        std::string(op) != "get_root_info") {
      return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    firstInside = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the main thread see firstInside and later set
    // release. The predicate keeps a spurious wakeup from ending the hold.
    changed.wait(lock, [&] { return release; });
  };

  // 1 is neither success nor refusal, so a result that was never stored cannot pass for 0.
  std::atomic<int32_t> firstResult{1};
  std::atomic<int32_t> secondResult{1};
  std::atomic<bool> secondDone{false};
  std::thread one([&] {
    firstResult = vantryTransfer(m_links.c_str(), 0, 0, first.c_str());
  });
  firstThread = one.get_id();
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return firstInside; });
  }
  // Taken once the first caller is known to be held in its hook, so it adds no calls and any
  // increase would come from the second.
  const unsigned long callsWhileHeld = HookedStoreCalls();
  std::thread two([&] {
    secondResult = vantryTransfer(m_sample.c_str(), 0, 0, second.c_str());
    secondDone = true;
  });
  // The second caller must still be waiting while the first sits inside a
  // store call: no result, and no store call of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondDone.load());
  EXPECT_EQ(HookedStoreCalls(), callsWhileHeld);
  {
    // Changed under the mutex so that it cannot fall between the waiter's check of release and its
    // going to sleep, which would lose the notification.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  one.join();
  two.join();
  EXPECT_EQ(firstResult.load(), 0);
  EXPECT_EQ(secondResult.load(), 0);
  EXPECT_EQ(ReadFileBytes(first), cleanFirst);
  EXPECT_EQ(ReadFileBytes(second), cleanSecond);
}

TEST_F(TransferLockTest,
       TwoThreadsTransferringTwentyTimesEachGiveTheTracesOfCallsAlone) {
  constexpr int kRepeats = 20;
  const std::string sources[2] = {m_links, m_sample};
  // Each transfer has its own file, such as t1.7, so no trace overwrites another and all can be
  // compared after the threads end.
  auto location = [&](int t, int i) {
    return m_dir.Path("t" + std::to_string(t) + "." + std::to_string(i));
  };
  std::vector<std::string> clean[2];
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kRepeats; ++i) {
      // Taken at the same path the threaded transfer uses later, then removed so that a stale file
      // cannot match.
      clean[t].push_back(CleanTrace(sources[t], location(t, i)));
      std::remove(location(t, i).c_str());
    }
  }

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRepeats; ++i) {
        if (vantryTransfer(sources[t].c_str(), 0, 0, location(t, i).c_str()) !=
            0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kRepeats; ++i) {
      EXPECT_EQ(ReadFileBytes(location(t, i)), clean[t][i])
          << "thread " << t << ", transfer " << i;
    }
  }
}

}  // namespace
}  // namespace vantry
