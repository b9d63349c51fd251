// Whole transfers of the fixtures in tests/data/e2e against the recording
// store: every store call in order, and every record byte for byte; and the
// sample history's trace against its pinned copy.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "transfer/tree_transfer.h"
#include "vantry_manage/tracing_store.h"

namespace vantry {
namespace {

using ::testing::ElementsAreArray;

// GBK display names.
const char kRootName[] = "\xC7\xE0\xBA\xCC";  // the root category
const char kDownloading[] = "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8";
const char kDownloaded[] = "\xD2\xD1\xCF\xC2\xD4\xD8";
const char kSoftware[] = "\xC8\xED\xBC\xFE";
const char kGames[] = "\xD3\xCE\xCF\xB7";
const char kMovies[] = "\xB5\xE7\xD3\xB0";
const char kMusic[] = "\xD2\xF4\xC0\xD6";

// Dates in the records count days, so a second is this fraction of one.
constexpr double kSecond = 1.0 / 86400.0;

// A category record as the walk sends it: the store's identity, then the
// fields the walk writes.
category_info Category(uint32_t n, const char* display, const char* internal,
                       int32_t flag, const char* path = nullptr) {
  // Records are compared as raw bytes, so padding and the unused tails of the text fields must be
  // zero before anything is set.
  category_info r;
  std::memset(&r, 0, sizeof r);
  RecordingStore::SetCategoryIdentity(&r, n);
  CopyCountedText(&r.display_name_length, r.display_name, display);
  // Null leaves the length and the text zero: the expectation for folders such as "Tools" or one
  // with an empty name, which get no internal name.
  if (internal) {
    CopyCountedText(&r.internal_name_length, r.internal_name, internal);
  }
  r.system_flag = flag;
  // Null leaves the field as zeroed, while an empty path still goes through CopyCountedText, as
  // unwrapped.xml expects.
  if (path) CopyCountedText(&r.path_length, r.path, path);
  return r;
}

// An item record as the conversion sends it when only the given fields are
// set: the store's identity, the constant words, empty directory and file
// name, and no dates.
item_info Item(uint32_t m, const std::function<void(item_info&)>& fill = {}) {
  item_info r;
  std::memset(&r, 0, sizeof r);
  RecordingStore::SetItemIdentity(&r, m);
  r.reserved_11936 = 1;
  // fill runs last, so a fixture can override the defaults set above.
  if (fill) fill(r);
  return r;
}

// The record expected when an item is sent a second time: the same bytes as before except for
// category_ref. The item is taken by value, so the caller's unlinked record stays usable for the
// first update.
item_info LinkedTo(item_info r, uint32_t category) {
  category_info c;
  RecordingStore::SetCategoryIdentity(&c, category);
  std::memcpy(r.category_ref, c.identity, sizeof c.identity);
  return r;
}

// One expected store call. In op the ids stand in parentheses and a new id follows "=":
// "add_category_to_category(1)=2" adds category 2 under category 1. Categories and items are
// numbered separately.
struct Expected {
  std::string op;
  std::vector<uint8_t> record;  // empty: not checked (no record)
};

// Copies the whole struct, padding included, so later changes to r do not reach the expectation.
template <typename Record>
Expected With(std::string op, const Record& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Expected{std::move(op), std::vector<uint8_t>(p, p + sizeof r)};
}

// What one input file must produce: the store calls in order, and the keys left in the two global
// lists once the transfer has returned.
struct Fixture {
  const char* file;
  std::vector<Expected> calls;
  std::vector<std::string> category_keys;  // g_categoryEntries, in order
  std::vector<std::string> item_keys;      // g_itemEntries, in order
};

// No category is added here and the root is category 1, so the first folder a fixture adds gets
// number 2.
std::vector<Expected> Opening() {
  return {{"init(5)", {}}, {"get_root_info", {}}, {"delete_content(1)", {}}};
}

// These come after the second updates that link items, so a linked record is sent before the
// flush.
std::vector<Expected> Closing() {
  return {{"flush_to_disk", {}}, {"uninit", {}}};
}

// Keeps the order of the parts, so a fixture spells out only what lies between Opening and
// Closing.
std::vector<Expected> Join(std::vector<std::vector<Expected>> parts) {
  std::vector<Expected> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a list key: display names from the root down, joined by one backslash. Calls nest for
// deeper folders, and an empty b leaves a trailing backslash, which is significant when keys are
// matched.
std::string Cat(const char* a, const char* b) {
  return std::string(a) + "\\" + b;
}

// The expectations share one pattern. A folder is added when it is entered, but its record is sent
// only after everything inside it, so the root's update is the last of the walk and category_keys
// ends with the root's key. An item's record follows its add at once. After the root, the items
// whose key matches a folder's key are sent again with the link filled in.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;

  // In a negative date the fraction counts forward from that day's midnight. 23:59:59 on day -1 is
  // therefore -(1 + 86399/86400), which is -2 + 1/86400.
  const item_info example_item = Item(1, [](item_info& r) {
    CopyCountedText(&r.directory_length, r.directory, "C:\\down\\");
    CopyCountedText(&r.file_name_length, r.file_name, "a.zip");
    r.task_state = 11;
    r.file_size = 1024;
    // No start time: one second before the (zero) finish time, which is
    // 1899-12-29 23:59:59; a second apart.
    r.start_time = -2.0 + kSecond;
    r.start_time_copy = -2.0 + kSecond;
    // Slightly less than kSecond: the value has been through sums with numbers near 1 and 2, and
    // their rounding stays in its last digits. The bytes are compared exactly, so kSecond would
    // not match here.
    r.elapsed_days = 1.1574074074038876e-05;
  });
  // The plain case of a link: the item's key equals the key of category 2, so item 1 is sent again
  // with that category's identity.
  f.push_back(
      {"example.xml",
       Join({Opening(),
             {{"add_category_to_category(1)=2", {}},
              {"add_item_to_category(2)=1", {}},
              With("update_item_info(1)", example_item),
              With("update_category_info(2)",
                   Category(2, kDownloaded, "download", 1, "C:\\down\\")),
              With("update_category_info(1)",
                   Category(1, kRootName, "valmoro", 1)),
              With("update_item_info(1)", LinkedTo(example_item, 2))},
             Closing()}),
       {Cat(kRootName, kDownloaded), kRootName},
       {Cat(kRootName, kDownloaded)}});

  // The item names no category, so item_keys is empty and no second update follows the root's.
  f.push_back(
      {"music.xml",
       Join({Opening(),
             {{"add_category_to_category(1)=2", {}},
              {"add_item_to_category(2)=1", {}},
              With("update_item_info(1)", Item(1)),
              With("update_category_info(2)", Category(2, kMusic, "music", 0)),
              With("update_category_info(1)",
                   Category(1, kRootName, "valmoro", 1))},
             Closing()}),
       {Cat(kRootName, kMusic), kRootName},
       {}});

  // Three levels deep: the software folder lies inside the downloaded one, which lies inside the
  // root.
  const std::string software =
      Cat(Cat(kRootName, kDownloaded).c_str(), kSoftware);
  const item_info b_iso = Item(1, [](item_info& r) {
    CopyCountedText(&r.url_length, r.url, "http://example.com/b.iso");
    r.task_state = 10;
  });
  const item_info c_mp3 = Item(2, [](item_info& r) {
    CopyCountedText(&r.url_length, r.url, "http://example.com/c.mp3");
  });
  const item_info d_txt = Item(3, [](item_info& r) {
    CopyCountedText(&r.url_length, r.url, "http://example.com/d.txt");
  });
  // Shows why linking waits for the end of the walk: b.iso is sent while category 4 does not exist
  // yet. Keys that match no folder stay in the item list but cause no further call. The last one
  // differs from an existing key only by its trailing backslash, so the match has to be exact.
  f.push_back({"links.xml",
               Join({Opening(),
                     {{"add_category_to_category(1)=2", {}},
                      {"add_item_to_category(2)=1", {}},
                      With("update_item_info(1)", b_iso),
                      {"add_item_to_category(2)=2", {}},
                      With("update_item_info(2)", c_mp3),
                      {"add_item_to_category(2)=3", {}},
                      With("update_item_info(3)", d_txt),
                      With("update_category_info(2)",
                           Category(2, kDownloading, "downloading", 0)),
                      {"add_category_to_category(1)=3", {}},
                      {"add_category_to_category(3)=4", {}},
                      With("update_category_info(4)",
                           Category(4, kSoftware, "software", 0)),
                      With("update_category_info(3)",
                           Category(3, kDownloaded, "download", 1)),
                      With("update_category_info(1)",
                           Category(1, kRootName, "valmoro", 1)),
                      // Only b.iso names an existing folder; "...\" and a
                      // folder that does not exist link nothing.
                      With("update_item_info(1)", LinkedTo(b_iso, 4))},
                     Closing()}),
               {Cat(kRootName, kDownloading), software,
                Cat(kRootName, kDownloaded), kRootName},
               {software, Cat(kRootName, "\xC0\xAC\xBB\xF8"),
                Cat(kRootName, kDownloaded) + "\\"}});

  const item_info x_bin = Item(1, [](item_info& r) {
    CopyCountedText(&r.directory_length, r.directory, "D:\\");
    CopyCountedText(&r.file_name_length, r.file_name, "x.bin");
  });
  // The category list keeps both entries under the same key instead of replacing the first, so the
  // key stands twice in category_keys.
  f.push_back({"same_path.xml",
               Join({Opening(),
                     {{"add_item_to_category(1)=1", {}},
                      With("update_item_info(1)", x_bin),
                      {"add_category_to_category(1)=2", {}},
                      With("update_category_info(2)",
                           Category(2, kMovies, "movie", 0, "E:\\one\\")),
                      {"add_category_to_category(1)=3", {}},
                      With("update_category_info(3)",
                           Category(3, kMovies, "movie", 0, "E:\\two\\")),
                      With("update_category_info(1)",
                           Category(1, kRootName, "valmoro", 1)),
                      // Both folders have the key: one update, with the
                      // identity of the later one.
                      With("update_item_info(1)", LinkedTo(x_bin, 3))},
                     Closing()}),
               {Cat(kRootName, kMovies), Cat(kRootName, kMovies), kRootName},
               {Cat(kRootName, kMovies)}});

  // A finish before day 0 is the negative day less the time of day; the
  // start a second before it is taken on the line: to the line
  // w + (w - d) with w = trunc(d), back w - (x - w) with w = floor(x).
  const auto finished_before_day0 = [](uint32_t m, double finish, double whole,
                                       double start_whole) {
    return Item(m, [=](item_info& r) {
      // For finish = -36357.5 and whole = -36357, linear is -36357 + 0.5 = -36356.5, a scale on
      // which later times are always larger. A second can be subtracted there. Keep the sums
      // grouped as they are: regrouping could change the last bits, and the records are compared
      // bit for bit.
      const double linear = whole + (whole - finish);
      const double x = linear - kSecond;
      // Continuing the example, x + 36357 is 0.5 - 1/86400, so start is -36357.5 + 1/86400, which
      // reads as 11:59:59 of the same day. start_whole is a parameter of its own because a finish
      // at midnight would put the start on the day before.
      const double start = start_whole - (x - start_whole);
      r.task_state = 11;
      r.finish_time = finish;
      r.start_time = r.start_time_copy = start;
      // The difference is taken on the linear scale. Subtracting the stored dates directly would
      // give minus one second here, since their fractions grow away from zero.
      r.elapsed_days = linear - (whole + (whole - start));
    });
  };
  // 1899-12-29 18:28:20 and 1800-06-15 12:00:00.
  const item_info early1 =
      finished_before_day0(1, -1.0 - 66500 / 86400.0, -1.0, -1.0);
  const item_info early2 =
      finished_before_day0(2, -36357.5, -36357.0, -36357.0);
  // Both items lie directly in the root and name no category, so only their dates are at stake.
  f.push_back({"early_dates.xml",
               Join({Opening(),
                     {{"add_item_to_category(1)=1", {}},
                      With("update_item_info(1)", early1),
                      {"add_item_to_category(1)=2", {}},
                      With("update_item_info(2)", early2),
                      With("update_category_info(1)",
                           Category(1, kRootName, "valmoro", 1))},
                     Closing()}),
               {kRootName},
               {}});

  // With an empty root name the child's key is just its own name, without a leading backslash. The
  // nameless folder below it gets that name plus a trailing backslash. Here such a key does match
  // a folder, so item 1 links to category 3 and item 2 to category 2.
  f.push_back(
      {"nameless_root.xml",
       Join({Opening(),
             {{"add_category_to_category(1)=2", {}},
              {"add_category_to_category(2)=3", {}},
              {"add_item_to_category(3)=1", {}},
              With("update_item_info(1)", Item(1)),
              With("update_category_info(3)", Category(3, "", nullptr, 0)),
              With("update_category_info(2)", Category(2, kGames, "game", 0)),
              {"add_item_to_category(1)=2", {}},
              With("update_item_info(2)", Item(2)),
              With("update_category_info(1)", Category(1, "", nullptr, 0)),
              With("update_item_info(1)", LinkedTo(Item(1), 3)),
              With("update_item_info(2)", LinkedTo(Item(2), 2))},
             Closing()}),
       {std::string(kGames) + "\\", kGames, ""},
       {std::string(kGames) + "\\", kGames}});

  const item_info tool = Item(1, [](item_info& r) {
    CopyCountedText(&r.url_length, r.url, "http://example.com/t.exe");
    CopyCountedText(&r.directory_length, r.directory, "C:\\tools\\");
    CopyCountedText(&r.file_name_length, r.file_name, "t.exe");
    r.task_state = 0;
  });
  // The root need not carry the usual root name: its key is whatever display name it has, and the
  // keys below build on that. "Tools" is a name without an internal counterpart, hence the null.
  f.push_back({"mixed_case.xml",
               Join({Opening(),
                     {{"add_category_to_category(1)=2", {}},
                      {"add_item_to_category(2)=1", {}},
                      With("update_item_info(1)", tool),
                      With("update_category_info(2)",
                           Category(2, "Tools", nullptr, 0, "C:\\tools\\")),
                      With("update_category_info(1)",
                           Category(1, kSoftware, "software", 0)),
                      With("update_item_info(1)", LinkedTo(tool, 2))},
                     Closing()}),
               {Cat(kSoftware, "Tools"), kSoftware},
               {Cat(kSoftware, "Tools")}});

  f.push_back({"unwrapped.xml",
               Join({Opening(),
                     {{"add_item_to_category(1)=1", {}},
                      With("update_item_info(1)",
                           Item(1, [](item_info& r) { r.task_state = 2; })),
                      // The plain PATH decodes to an empty path.
                      With("update_category_info(1)",
                           Category(1, kMovies, "movie", 0, ""))},
                     Closing()}),
               {kMovies},
               {}});
  return f;
}

// Returns an empty string for equal records, so the test can compare with "" and a failure prints
// one offset instead of two whole records.
std::string FirstDifference(const std::vector<uint8_t>& want,
                            const std::vector<uint8_t>& got) {
  if (want.size() != got.size()) return "size " + std::to_string(got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      return "offset " + std::to_string(i) + ": want " +
             std::to_string(want[i]) + ", got " + std::to_string(got[i]);
    }
  }
  return "";
}

// Both transfers: the streaming one and the tree-based one it replaced.
TEST(EndToEnd, FixturesGiveExactlyTheExpectedCallsAndRecords) {
  // Both transfers are held to the same expectations, so a change in behaviour has to be made in
  // both.
  for (const bool tree : {false, true})
    for (const Fixture& fixture : Fixtures()) {
      SCOPED_TRACE(std::string(fixture.file) + (tree ? ", tree" : ", stream"));
      // The lists are global and keep their entries after a transfer, which the key checks below
      // rely on. They are emptied here so that no round sees the keys of the one before.
      ClearCollectedLists();
      RecordingStore store;
      TempDir dir;
      const std::string path =
          dir.CopyIn(std::string(VANTRY_TEST_DATA_DIR "/e2e/") + fixture.file,
                     fixture.file);
      ASSERT_EQ(tree ? RunTreeTransfer(store, path.c_str(), "store")
                     : RunTransfer(store, path.c_str(), "store"),
                0);

      std::vector<std::string> want_ops;
      for (const Expected& e : fixture.calls) want_ops.push_back(e.op);
      // An assertion, not an expectation: the loop below indexes store.calls() by the fixture's
      // positions, which is valid only once both sequences have the same length.
      ASSERT_THAT(store.Ops(), ElementsAreArray(want_ops));
      for (size_t i = 0; i < fixture.calls.size(); ++i) {
        if (fixture.calls[i].record.empty()) continue;
        EXPECT_EQ(
            FirstDifference(fixture.calls[i].record, store.calls()[i].record),
            "")
            << "call " << i + 1 << " " << fixture.calls[i].op;
      }

      std::vector<std::string> keys;
      // The key is a view, so it is copied into a string of its own before the comparison.
      g_categoryEntries.ForEach(
          [&](std::string_view key, const category_info&) {
            keys.emplace_back(key);
          });
      EXPECT_THAT(keys, ElementsAreArray(fixture.category_keys));
      keys.clear();
      g_itemEntries.ForEach([&](std::string_view key, const item_info&) {
        keys.emplace_back(key);
      });
      EXPECT_THAT(keys, ElementsAreArray(fixture.item_keys));
    }
  ClearCollectedLists();
}

// The sample history's whole trace, as the tool's trace command prints it,
// pinned in tests/data/golden: any change to any record shows here. The
// file shows each run of eight or more zero bytes of a record as "(N
// zero)", which keeps it small and readable in a diff. After a change
// that is meant, VANTRY_UPDATE_GOLDEN=1 writes the file anew.
std::string CollapseZeroRuns(const std::string& trace) {
  static const std::string kRecord = "\"record\":\"";
  std::string out;
  // Only a guess at the shortened size; the string grows if more is needed.
  out.reserve(trace.size() / 8);
  size_t i = 0;
  // i marks the end of what has been copied. Text outside the record fields, such as call names,
  // passes through unchanged.
  for (size_t at; (at = trace.find(kRecord, i)) != std::string::npos;) {
    const size_t hex = at + kRecord.size();
    const size_t end = trace.find('"', hex);
    out.append(trace, i, hex - i);
    // Byte by byte: two digits each.
    for (size_t k = hex; k < end;) {
      size_t run = k;
      // Steps by whole bytes from an aligned start, so the zero digits of neighbouring bytes are
      // not joined: in "1000" only the second byte counts as zero.
      while (run + 1 < end && trace[run] == '0' && trace[run + 1] == '0') {
        run += 2;
      }
      // Sixteen digits are eight bytes. A run of 24 digits becomes "(12 zero)"; one of 14 is
      // copied pair by pair, and as the rest of it is shorter still, it never reaches the limit.
      if (run - k >= 16) {
        out += "(" + std::to_string((run - k) / 2) + " zero)";
        k = run;
      } else {
        out.append(trace, k, 2);
        k += 2;
      }
    }
    // Stops at the closing quote, which the next append copies along with the text after it.
    i = end;
  }
  out.append(trace, i, std::string::npos);
  return out;
}

// Runs one transfer and returns its calls as text, one per line, with the result line last. The
// lists are cleared before and after, so two traces in one test do not affect each other.
std::string TraceOf(bool tree, const std::string& path) {
  ClearCollectedLists();
  std::string trace;
  TracingStore store([&](std::string_view line) {
    trace.append(line);
    trace += '\n';
  });
  const int32_t result = tree ? RunTreeTransfer(store, path.c_str(), "loc")
                              : RunTransfer(store, path.c_str(), "loc");
  trace += TracingStore::ResultLine(result);
  trace += '\n';
  ClearCollectedLists();
  return trace;
}

TEST(EndToEnd, TheSampleHistorysWholeTraceIsPinned) {
  TempDir dir;
  const std::string path =
      dir.CopyIn(std::string(VANTRY_SOURCE_DIR) + "/examples/old_history.xml",
                 "old_history.xml");
  const std::string golden =
      std::string(VANTRY_TEST_DATA_DIR) + "/golden/old_history.trace";
  const std::string got = CollapseZeroRuns(TraceOf(false, path));
  // The file is written before it is read back below, so in an update run the comparison with it
  // passes by construction. The comparison with the tree transfer still tests something.
  if (std::getenv("VANTRY_UPDATE_GOLDEN") != nullptr) {
    std::FILE* f = std::fopen(golden.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(got.data(), 1, got.size(), f);
    std::fclose(f);
  }
  const std::string want = ReadFileBytes(golden);
  // An empty golden copy would otherwise skip the loop below and be reported only as a trace that
  // goes on.
  ASSERT_FALSE(want.empty());
  // Line by line, so a failure names the first call that changed.
  std::istringstream wantLines(want);
  std::istringstream gotLines(got);
  std::string a;
  std::string b;
  for (size_t line = 1; std::getline(wantLines, a); ++line) {
    ASSERT_TRUE(std::getline(gotLines, b)) << "the trace ends at line " << line;
    ASSERT_EQ(a, b) << "line " << line;
  }
  EXPECT_FALSE(std::getline(gotLines, b)) << "the trace goes on: " << b;
  // Compared with the streaming trace, not with the golden copy, so a difference between the two
  // transfers is told apart from a change to both.
  EXPECT_EQ(CollapseZeroRuns(TraceOf(true, path)), got);
}

// Another process's hold on the old file, shared or exclusive, fails the
// load, and the user's store is never touched.
TEST(EndToEnd, AnOldFileHeldByAnotherIsRefusedBeforeTheStore) {
  TempDir dir;
  const std::string path = dir.CopyIn(
      std::string(VANTRY_TEST_DATA_DIR "/e2e/example.xml"), "example.xml");
  for (const int hold : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(hold == LOCK_SH ? "shared" : "exclusive");
    // A flock belongs to the open file description, so a second open in this same process
    // conflicts with the transfer's own as another process's would.
    const int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    // LOCK_NB makes an unexpected conflict fail at once instead of hanging the test. A shared lock
    // conflicts only with a request for an exclusive one, so the LOCK_SH round shows that sharing
    // the file is not enough for the load.
    ASSERT_EQ(::flock(other, hold | LOCK_NB), 0);
    RecordingStore store;
    EXPECT_EQ(RunTransfer(store, path.c_str(), "store"), -1);
    // Not even init may be called: the old file has to be loaded before the store is opened.
    EXPECT_TRUE(store.calls().empty());
    ::close(other);
    ClearCollectedLists();
  }
  // Released, the same file transfers.
  RecordingStore store;
  // Shows that the refusals came from the lock and not from the file, and that a failed load does
  // not spoil a later transfer.
  EXPECT_EQ(RunTransfer(store, path.c_str(), "store"), 0);
  ClearCollectedLists();
}

}  // namespace
}  // namespace vantry
