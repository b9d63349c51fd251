// The store calls of whole transfers, as sequences of operations.
#include "transfer/transfer_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

using ::testing::ElementsAreArray;

// One transfer: the old file's text, how the store misbehaves, and the result and calls that must
// follow.
struct SequenceCase {
  const char* name;
  const char* file;  // null: the old file does not exist
  // What get_root_info returns, with 0 for success. The transfer does not pass the value on: 7 in
  // a case still gives -1.
  int32_t root_result;
  // The call that throws, counted from 1, or 0 for none. A call that throws is not among the
  // recorded operations, though it does take a number.
  size_t throw_on;
  int32_t expected_result;
  std::vector<std::string> expected_ops;
};

// The calls when there is nothing to carry over, whether the old file is missing or holds only a
// root. The 5 is the length of "store".
const std::vector<std::string> kDefaultContent = {"init(5)",
                                                  "get_root_info",
                                                  "delete_content(1)",
                                                  "update_category_info(1)",
                                                  "create_default_content",
                                                  "flush_to_disk",
                                                  "uninit"};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SequenceCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class TransferSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TransferSequenceTest, StoreCalls) {
  const SequenceCase& c = GetParam();
  TempDir dir;
  // With a null file nothing is written, so the path names a file that does not exist in a
  // directory that does.
  const std::string path =
      c.file ? dir.Write("old.xml", c.file) : dir.Path("missing.xml");
  RecordingStore store;
  // Both settings must be made before the run. They are made for every case, as 0 means no failure
  // for either.
  store.FailGetRootInfo(c.root_result);
  store.ThrowOnCall(c.throw_on);
  EXPECT_EQ(RunTransfer(store, path.c_str(), "store"), c.expected_result);
  EXPECT_THAT(store.Ops(), ElementsAreArray(c.expected_ops));
  // The operation strings show only the length of the location, so its text is checked separately
  // on the first call, init.
  EXPECT_EQ(store.calls().front().location, "store");
}

// A root info that fails by its return value leads straight to uninit, while a throw leads to
// create_default_content first. In ThrowOnFlush that call appears twice: calls 1 to 5 succeed, the
// fifth being the ordinary create_default_content, then flush_to_disk throws as the sixth and the
// handler creates the default content again.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferSequenceTest,
    ::testing::Values(
        SequenceCase{"MissingFile", nullptr, 0, 0, 0, kDefaultContent},
        SequenceCase{"RootOnly", "<Folder name=\"x\"></Folder>", 0, 0, 0,
                     kDefaultContent},
        SequenceCase{"RootInfoFails",
                     nullptr,
                     7,
                     0,
                     -1,
                     {"init(5)", "get_root_info", "uninit"}},
        SequenceCase{"ThrowOnInit",
                     nullptr,
                     0,
                     1,
                     -1,
                     {"init(5)", "create_default_content", "uninit"}},
        SequenceCase{
            "ThrowOnDelete",
            nullptr,
            0,
            3,
            -1,
            {"init(5)", "get_root_info", "create_default_content", "uninit"}},
        SequenceCase{"OneItem",
                     "<Folder><Item/></Folder>",
                     0,
                     0,
                     0,
                     {"init(5)", "get_root_info", "delete_content(1)",
                      "add_item_to_category(1)=1", "update_item_info(1)",
                      "update_category_info(1)", "flush_to_disk", "uninit"}},
        SequenceCase{"ThrowInsideTheWalk",
                     "<Folder><Folder/><Item/></Folder>",
                     0,
                     5,
                     -1,
                     {"init(5)", "get_root_info", "delete_content(1)",
                      "add_category_to_category(1)=2", "create_default_content",
                      "uninit"}},
        SequenceCase{"ThrowOnFlush",
                     nullptr,
                     0,
                     6,
                     -1,
                     {"init(5)", "get_root_info", "delete_content(1)",
                      "update_category_info(1)", "create_default_content",
                      "create_default_content", "uninit"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A store that throws at call k, once or from k on for everything but
// uninit, for every k of a transfer that walks, links and flushes: the
// handler's calls follow the calls before k, and uninit is always last.
TEST(TransferSequence, StoreFailingAtEveryCallGetsUninitLast) {
  // A copy: the transfer holds its old file alone, and other tests read
  // the same fixture at the same time.
  TempDir dir;
  const std::string path =
      dir.CopyIn(VANTRY_TEST_DATA_DIR "/e2e/links.xml", "links.xml");
  // The run without failures supplies both the range of k and the calls expected before each
  // failure.
  RecordingStore clean;
  ASSERT_EQ(RunTransfer(clean, path.c_str(), "store"), 0);
  const std::vector<std::string> cleanOps = clean.Ops();
  // Were the fixture changed so that no links are made, the loop below would still pass but no
  // longer cover that pass.
  ASSERT_EQ(std::count(cleanOps.begin(), cleanOps.end(), "update_item_info(1)"),
            2)
      << "the fixture must reach the link pass";

  for (size_t k = 1; k <= cleanOps.size(); ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    // The calls that succeeded before the failing one: for k = 3, the first two.
    const std::vector<std::string> before(cleanOps.begin(),
                                          cleanOps.begin() + (k - 1));
    {
      RecordingStore once;
      once.ThrowOnCall(k);
      EXPECT_EQ(RunTransfer(once, path.c_str(), "store"), -1);
      std::vector<std::string> expected = before;
      // When init itself threw, the store is not open yet, so the handler calls init again before
      // it creates the default content.
      if (k == 1) expected.push_back("init(5)");
      expected.push_back("create_default_content");
      expected.push_back("uninit");
      EXPECT_THAT(once.Ops(), ElementsAreArray(expected));
    }
    {
      RecordingStore refusing;
      refusing.ThrowFromCall(k);
      // The last call is uninit, which this store lets through, so at that k nothing throws and
      // the transfer succeeds with the same calls as the clean run.
      const bool onlyUninitLeft = k == cleanOps.size();
      EXPECT_EQ(RunTransfer(refusing, path.c_str(), "store"),
                onlyUninitLeft ? 0 : -1);
      // The handler's own calls throw here too and so are not recorded. Only uninit remains, which
      // shows that a failure inside the handler does not keep the store from being closed.
      std::vector<std::string> expected = before;
      expected.push_back("uninit");
      EXPECT_THAT(refusing.Ops(), ElementsAreArray(expected));
    }
  }
}

// Puts one leftover entry in each global list, then runs a transfer with no old file, so that
// whatever is left afterwards comes from the run itself.
TEST(TransferSequence, ListsAreEmptiedAtTheStartOfEveryCall) {
  category_info category{};
  item_info item{};
  g_categoryEntries.Append(
      g_categoryEntries.AddPath(CategoryEntryList::kNoPath, "stale"), category);
  g_itemEntries.Append("stale", item);
  RecordingStore store;
  EXPECT_EQ(RunTransfer(store, "/nonexistent/old.xml", "s"), 0);
  EXPECT_EQ(g_itemEntries.size(), 0u);
  // This must be an ASSERT: on an empty list ForEach would not call the lambda, and the key check
  // would pass without having looked at anything.
  ASSERT_EQ(g_categoryEntries.size(), 1u);
  g_categoryEntries.ForEach(
      [](std::string_view key, const category_info&) { EXPECT_EQ(key, ""); });
}

}  // namespace
}  // namespace vantry
