/*
 * Converts small parsed Item elements with TransferItem and compares the record handed to the
 * store, byte for byte, with an expected one. The expected record starts as the bytes from Given,
 * passes through Baseline for the values written whatever the children, and then takes the edits
 * of the case. Convert does the parsing, the call and the checks common to the cases, and returns
 * the recorded copy. It accepts a single store call, so a test that converts more than once puts a
 * fresh store in place first.
 */
#include "convert/item_conversion.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "convert/wrapped_text.h"
#include "support/recording_store.h"

namespace vantry {
namespace {

constexpr double kSecond = 1.0 / 86400.0;
// 25569 is the day count of 1970-01-01 and 86399 its last second. A time counts as too early only
// when strictly before this; the limit itself is kept.
constexpr double kLimit = 25569.0 + 86399 / 86400.0;   // 1970-01-01 23:59:59
constexpr double kSample = 39714.0 + 34798 / 86400.0;  // 2008-09-23 09:39:58
constexpr double kSampleLater = 39714.0 + 36000 / 86400.0;  // ... 10:00:00

// <TAG>wrapped value</TAG>
std::string El(const std::string& tag, const std::string& value) {
  // Only the value is wrapped. The tag goes in raw, so a test can pass bytes that are not ASCII
  // letters as a tag name.
  return "<" + tag + ">" + Wrap(value) + "</" + tag + ">";
}

// Writes the text, its NUL and a length that leaves the NUL out. Bytes behind the NUL stay as they
// were, and the whole-record comparison expects the same of the conversion. There is no bounds
// check: the text and its NUL must fit the array.
void PutText(uint32_t* length, char* array, const std::string& text) {
  std::memcpy(array, text.c_str(), text.size() + 1);
  *length = static_cast<uint32_t>(text.size());
}

// A store that writes into the record while it takes it, to show which
// state of the record the collected copy holds.
class ScribblingStore : public RecordingStore {
 public:
  int32_t update_item_info(item_info* record) override {
    // Recording comes first, so the recorded record lacks the mark. Only a copy collected after
    // this call returns can hold 0x5E, which is how EveryTagFillsItsField tells the two apart.
    RecordingStore::update_item_info(record);
    record->store_private[0] = 0x5E;
    return 0;
  }
};

class TransferItemTest : public testing::Test {
 protected:
  // The record as add_item_to_category left it: the store's identity over
  // bytes that are all `fill`.
  static item_info Given(uint8_t fill) {
    item_info r;
    // The fill must precede the identity, which it would otherwise erase. With 0xA5 both a missing
    // write and an unwanted one show up; with 0 a text length or number that was never written
    // reads as 0.
    std::memset(&r, fill, sizeof r);
    RecordingStore::SetItemIdentity(&r, 1);
    return r;
  }

  // What any conversion writes whatever the children, for a state that is
  // not 11 or 12 and no start time: empty directory and file name, the
  // fixed words, cleared times.
  static item_info Baseline(const item_info& given) {
    item_info e = given;
    PutText(&e.directory_length, e.directory, "");
    PutText(&e.file_name_length, e.file_name, "");
    // Taken from the completed bytes as given: fill 0xA5 yields 1, fill 0 yields 0. A case that
    // changes completed_bytes has to set this field too, because its edits come after Baseline.
    e.has_received_data = e.completed_bytes != 0 ? 1 : 0;
    e.reserved_11936 = 1;
    e.reserved_11896 = 0;
    e.reserved_11920 = 0;
    e.start_time = e.finish_time = e.start_time_copy = 0.0;
    e.elapsed_days = 0.0;
    e.state_marker = 0;
    return e;
  }

  // Converts <Item>children</Item> into a record that starts as given and
  // returns the record that update_item_info received.
  const item_info& Convert(const std::string& children,
                           const item_info& given) {
    document_.Parse("<Item>" + children + "</Item>");
    frame_.record = given;
    // Refilled for each conversion, so damage left by one case is not reported again in the next.
    std::memset(frame_.guard, 0xEE, sizeof frame_.guard);
    EXPECT_EQ(TransferItem(store_, &frame_.record, document_,
                           *document_.GetRoot(), entries_),
              1);
    for (uint8_t b : frame_.guard)
      EXPECT_EQ(b, 0xEE) << "write past the record";
    // The identity 1 is the one Given put into the record, so this also shows that the conversion
    // left it intact. A second conversion on the same store would find two calls here and fail.
    EXPECT_EQ(store_.Ops(), std::vector<std::string>{"update_item_info(1)"});
    sent_ = store_.calls().back().item();
    // The reference is to a member: it survives replacing store_, but the next Convert overwrites
    // what it refers to.
    return sent_;
  }

  static void ExpectSameRecord(const item_info& actual,
                               const item_info& expected) {
    // Comparing bytes covers the tails of text arrays and fields that no test names. It also makes
    // the doubles exact: a result off by its last bit, or -0.0 in place of 0.0, is a difference.
    const auto* a = reinterpret_cast<const uint8_t*>(&actual);
    const auto* e = reinterpret_cast<const uint8_t*>(&expected);
    for (size_t i = 0; i < sizeof(item_info); ++i) {
      if (a[i] != e[i]) {
        // Only the first difference is reported, since one misplaced field could otherwise produce
        // thousands of failures. The offset can be matched against offsetof of the fields.
        ADD_FAILURE() << "records differ first at offset " << i << ": "
                      << int{a[i]} << " instead of " << int{e[i]};
        return;
      }
    }
  }

  std::vector<std::pair<std::string, item_info>> Entries() const {
    std::vector<std::pair<std::string, item_info>> out;
    entries_.ForEach([&](std::string_view key, const item_info& r) {
      // The key arrives as a view; the string made here keeps the pair usable once the callback is
      // over.
      out.emplace_back(std::string(key), r);
    });
    return out;
  }

  ScribblingStore store_;
  CXmlDocument document_;
  // The guard lies directly behind the record, so a text that runs past the end of item_info
  // changes a 0xEE byte. It catches an overrun only where it touches these 64 bytes.
  struct {
    item_info record;
    uint8_t guard[64];
  } frame_;
  item_info sent_;
  // Not cleared between the conversions of one test: an entry appended by one case is still there
  // in the next.
  PackedRecordList<item_info> entries_;
};

TEST_F(TransferItemTest, ItemWithoutChildren) {
  const item_info given = Given(0);
  const item_info& sent = Convert("", given);
  item_info expected = Baseline(given);
  EXPECT_EQ(expected.has_received_data, 0);
  ExpectSameRecord(sent, expected);
  // Without a CAT value there is no key to collect the item under.
  EXPECT_TRUE(entries_.empty());
}

// Fields the conversion does not write keep the store's bytes, and the
// derived ones look at the record as it stands (here completed bytes that
// the store left non-zero).
TEST_F(TransferItemTest, UnwrittenFieldsKeepTheStoresBytes) {
  const item_info given = Given(0xA5);
  const item_info& sent = Convert("<Other>" + Wrap("x") + "</Other>", given);
  item_info expected = Baseline(given);
  EXPECT_EQ(expected.has_received_data, 1);
  ExpectSameRecord(sent, expected);
}

TEST_F(TransferItemTest, EveryTagFillsItsField) {
  // Two double-byte names joined by a backslash. Both are rows of the display name table, yet the
  // collected key must be these very bytes: the conversion does not replace them with internal
  // names.
  const std::string cat = "\xC7\xE0\xBA\xCC\\\xD2\xD1\xCF\xC2\xD4\xD8";
  const std::string referrer = "http://example.com/page";
  // Some values also test how numbers are read: " 5 threads" must give 5 and "1,024" must give
  // 1024, so a leading space, trailing words and a comma between digits do no harm.
  const std::string children =
      El("url", "http://example.com/a.zip") + "<RefErePage><>" +
      Wrap(Wrap(referrer)) + "</_></RefErePage>" + El("ISNEEDLOGIN", "1") +
      El("USERNAME", "user") + El("PASSWORD", "secret") +
      El("Comment", "\xB5\xE7\xD3\xB0 note") +
      El("THREADNUMBER", " 5 threads") +
      El("STARTTIME", "2008-09-23 09:39:58") +
      El("FINISHEDTIME", "2008-09-23 10:00:00") + El("TASKSTATE", "2") +
      El("COMPLETEBYTES", "1,024") + El("STARTUPMODE", "2") +
      El("FILESIZE", "4096") + El("FilePath", "D:\\down\\a.zip") +
      El("USERDEFINEFILENAME", "b.zip") + El("USERMODIFYFILENAME", "1") +
      El("Cat", cat) + El("CID", "0aFf10");
  const item_info given = Given(0xA5);
  const item_info& sent = Convert(children, given);

  item_info e = given;
  PutText(&e.url_length, e.url, "http://example.com/a.zip");
  PutText(&e.referrer_length, e.referrer, referrer);
  e.needs_login = 1;
  PutText(&e.user_name_length, e.user_name, "user");
  PutText(&e.password_length, e.password, "secret");
  PutText(&e.comment_length, e.comment, "\xB5\xE7\xD3\xB0 note");
  e.thread_count = 5;
  e.start_time = e.start_time_copy = kSample;
  e.finish_time = kSampleLater;
  // State 11 is the one for which these tests expect an elapsed time: 36000 - 34798 = 1202
  // seconds, as a fraction of a day.
  e.elapsed_days = kSampleLater - kSample;
  e.task_state = 11;
  e.completed_bytes = 1024;
  e.has_received_data = 1;
  e.startup_mode = 1;
  e.file_size = 4096;
  PutText(&e.directory_length, e.directory, "D:\\down\\");
  PutText(&e.file_name_length, e.file_name, "a.zip");
  PutText(&e.user_file_name_length, e.user_file_name, "b.zip");
  // Six hex digits make three bytes; the digits may be of either case.
  e.content_id_length = 3;
  e.content_id[0] = 0x0A;
  e.content_id[1] = 0xFF;
  e.content_id[2] = 0x10;
  e.reserved_11936 = 1;
  e.reserved_11896 = 0;
  e.reserved_11920 = 0;
  e.state_marker = 0;
  ExpectSameRecord(sent, e);

  // The copy is the record as it stood after update_item_info returned.
  const auto entries = Entries();
  // ASSERT ends the test here, as entries[0] would be out of range on an empty list.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, cat);
  e.store_private[0] = 0x5E;
  ExpectSameRecord(entries[0].second, e);
}

// task_state is the old state as text, state the number it must become. start_time is expected in
// both start_time and start_time_copy. No case has a real finish of -1, so that value is free to
// serve as a mark.
struct TimeCase {
  const char* name;
  const char* task_state;
  const char* start;   // null: no STARTTIME child
  const char* finish;  // null: no FINISHEDTIME child
  int32_t state;
  double start_time;
  double finish_time;  // -1: the store's bytes stay
  double elapsed;
};

// The old states 0, 1, 2, 3 and 4 become 2, 10, 11, 12 and 0; the values 7 and -1 become 12. Text
// without a number reads as 0 and so becomes 2.
TEST_F(TransferItemTest, TaskStatesAndTimes) {
  const char* kSampleText = "2008-09-23 09:39:58";
  const char* kLaterText = "2008-09-23 10:00:00";
  const char* kLimitText = "1970-01-01 23:59:59";
  // In state 11 a start that is missing, impossible or too early becomes the finish less one
  // second: 09:39:58 gives 09:39:57. A finish before the start is kept, and the elapsed time is
  // then negative. In the other states such a start is cleared together with the finish, as
  // 23:59:58 shows, while an early finish is cleared alone and the start stays.
  const TimeCase cases[] = {
      {"finished, no start", "2", nullptr, kSampleText, 11, kSample - kSecond,
       kSample, kSample - (kSample - kSecond)},
      {"finished, both times", "2", kSampleText, kLaterText, 11, kSample,
       kSampleLater, kSampleLater - kSample},
      {"finished, finish before start", "2", kLaterText, kSampleText, 11,
       kSampleLater, kSample, kSample - kSampleLater},
      {"finished, start exactly at the limit", "2", kLimitText, kSampleText, 11,
       kLimit, kSample, kSample - kLimit},
      {"finished, impossible start", "2", "2008-02-30 00:00:00", kSampleText,
       11, kSample - kSecond, kSample, kSample - (kSample - kSecond)},
      {"finished, start before day 0", "2", "1899-12-29 06:00:00", kSampleText,
       11, kSample - kSecond, kSample, kSample - (kSample - kSecond)},
      // Before day 0 a second earlier is a day count further from 0, with
      // the time of day subtracted: -2 + 1/86400 is 1899-12-29 23:59:59.
      {"finished, no times", "2", nullptr, nullptr, 11, -1.999988425925926, -1,
       1.1574074074038876e-05},
      // 1800-06-15 12:00:00 is -36357.5; 11:59:59 is -36357 - (0.5 - 1/86400),
      // and the difference is taken on the line: w + (w - d), w = trunc(d).
      {"finished before day 0, no start", "2", nullptr, "1800-06-15 12:00:00",
       11, -36357.49998842592, -36357.5,
       -36356.5 - (-36357.0 + (-36357.0 - -36357.49998842592))},
      {"old state 0, start a second early", "0", "1970-01-01 23:59:58",
       kSampleText, 2, 0.0, 0.0, 0.0},
      {"old state 0, start at the limit", "0", kLimitText, kSampleText, 2,
       kLimit, kSample, 0.0},
      {"old state 0, early finish cleared alone", "0", kLimitText,
       "1970-01-01 00:00:00", 2, kLimit, 0.0, 0.0},
      // "Earlier" is strict for the finish too.
      {"old state 0, finish exactly at the limit stays", "0", kSampleText,
       kLimitText, 2, kSample, kLimit, 0.0},
      {"old state 1", "1", kSampleText, kLaterText, 10, kSample, kSampleLater,
       0.0},
      {"old state 1, finish before start stays", "1", kLaterText, kSampleText,
       10, kSampleLater, kSample, 0.0},
      {"old state 3", "3", kSampleText, kLaterText, 12, kSample, kSampleLater,
       0.0},
      {"old state 4", "4", nullptr, nullptr, 0, 0.0, 0.0, 0.0},
      {"old state 7", "7", nullptr, nullptr, 12, 0.0, 0.0, 0.0},
      {"old state -1", "-1", nullptr, nullptr, 12, 0.0, 0.0, 0.0},
      {"not a number", "two", nullptr, nullptr, 2, 0.0, 0.0, 0.0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = ScribblingStore();
    std::string children = El("TASKSTATE", c.task_state);
    if (c.start) children += El("STARTTIME", c.start);
    if (c.finish) children += El("FINISHEDTIME", c.finish);
    const item_info given = Given(0xA5);
    const item_info& sent = Convert(children, given);
    item_info e = Baseline(given);
    e.task_state = c.state;
    e.start_time = e.start_time_copy = c.start_time;
    // Baseline has already cleared finish_time. Where the store's bytes must stay, they have to be
    // put back from given, or the comparison would expect 0.0.
    if (c.finish_time != -1)
      e.finish_time = c.finish_time;
    else
      e.finish_time = given.finish_time;
    e.elapsed_days = c.elapsed;
    // The marker goes with the new state, so the old states 3, 7 and -1 all lead to 9999.
    e.state_marker = c.state == 12 ? 9999 : 0;
    ExpectSameRecord(sent, e);
  }
}

struct PathCase {
  std::string path;
  std::string directory;
  std::string file_name;
};

TEST_F(TransferItemTest, FilePathSplitsAtTheLastBackslash) {
  // The directory keeps its closing backslash, so directory and file name joined give the path
  // again. The split has to go by characters: in the fifth row a search for the last 0x5C byte
  // would hit the second half of 0x95 0x5C, take the whole path as directory and leave the name
  // empty.
  const PathCase cases[] = {
      {"D:\\down\\a.zip", "D:\\down\\", "a.zip"},
      {"D:\\down\\", "D:\\down\\", ""},
      {"a.zip", "", "a.zip"},
      {"\\a", "\\", "a"},
      // 0x95 0x5C is one double-byte character, not a backslash.
      {"D:\\d\\\x95\x5C", "D:\\d\\", "\x95\x5C"},
      {"\x95\x5C.zip", "", "\x95\x5C.zip"},
      {"C:\\\xD2\x5C\\x", "C:\\\xD2\x5C\\", "x"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    store_ = ScribblingStore();
    const item_info given = Given(0xA5);
    const item_info& sent = Convert(El("FILEPATH", c.path), given);
    item_info e = Baseline(given);
    PutText(&e.directory_length, e.directory, c.directory);
    PutText(&e.file_name_length, e.file_name, c.file_name);
    ExpectSameRecord(sent, e);
  }
}

// A tag names its field when it equals the name but for the case of its
// ASCII letters; a byte from 0x80 up, or one that differs from a letter
// only in bit 5 without being its other case, never matches.
TEST_F(TransferItemTest, TagsMatchTheirNamesIgnoringCaseOnly) {
  struct TagCase {
    const char* tag;
    bool url;       // 3 bytes
    bool comment;   // 7 bytes
    bool userName;  // 8 bytes
    bool fileSize;  // 8 bytes, same first letter as FILEPATH
  };
  // The near misses include prefixes, longer names and single changed bits: 0xD5 is U (0x55) with
  // its top bit set, and 0x14 is T (0x54) without bit 6. A comparison that masks off more than the
  // case bit would accept them.
  const TagCase cases[] = {
      {"uRl", true, false, false, false},
      {"UR", false, false, false, false},
      {"URLs", false, false, false, false},
      {"U\x92L", false, false, false, false},
      {"\x55RL", true, false, false, false},
      {"\xD5RL", false, false, false, false},
      {"cOMMENt", false, true, false, false},
      {"COMMEN\xD4", false, false, false, false},
      {"COMMEN\x14", false, false, false, false},
      {"UserName", false, false, true, false},
      {"USERNAM\xC5", false, false, false, false},
      {"USERNAM\x05", false, false, false, false},
      {"\xB5SERNAME", false, false, false, false},
      {"FileSize", false, false, false, true},
      {"FILESIZ", false, false, false, false},
      {"FILEPATH", false, false, false, false},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.tag);
    store_ = ScribblingStore();
    // "7" serves text and number fields alike: a matched text has length 1, a matched file size is
    // 7. The zero fill makes the fields that were not matched read as 0.
    const item_info& sent = Convert(El(c.tag, "7"), Given(0));
    EXPECT_EQ(uint32_t{sent.url_length}, c.url ? 1u : 0u);
    EXPECT_EQ(uint32_t{sent.comment_length}, c.comment ? 1u : 0u);
    EXPECT_EQ(uint32_t{sent.user_name_length}, c.userName ? 1u : 0u);
    EXPECT_EQ(uint64_t{sent.file_size}, c.fileSize ? 7u : 0u);
  }
}

// edit is a plain function pointer, so the lambdas in the table cannot capture anything. It
// receives the record after Baseline and states just what the case adds.
struct SmallCase {
  const char* name;
  std::string children;
  void (*edit)(item_info* expected);
};

TEST_F(TransferItemTest, FlagsNamesAndContentIds) {
  // A user-defined name counts only when the modified flag is non-zero, whichever of the two comes
  // first.
  const SmallCase cases[] = {
      {"name not modified",
       El("USERDEFINEFILENAME", "b.zip") + El("USERMODIFYFILENAME", "0"),
       [](item_info*) {}},
      {"name modified, given before the name",
       El("USERMODIFYFILENAME", "1") + El("USERDEFINEFILENAME", "b.zip"),
       [](item_info* e) {
         PutText(&e->user_file_name_length, e->user_file_name, "b.zip");
       }},
      {"name modified, no name", El("USERMODIFYFILENAME", "3"),
       [](item_info* e) {
         // The flag alone still writes: length 0 and a NUL replace the store's bytes.
         PutText(&e->user_file_name_length, e->user_file_name, "");
       }},
      // Only "AA" opens a wrapped value.
      {"single leading A", "<URL>" + Base64Encode("AbxZZ") + "</URL>",
       [](item_info* e) { PutText(&e->url_length, e->url, ""); }},
      {"start-up mode 0", El("STARTUPMODE", "0"),
       [](item_info* e) { e->startup_mode = 0; }},
      {"start-up mode 2", El("STARTUPMODE", "2"),
       [](item_info* e) { e->startup_mode = 1; }},
      {"start-up mode -3", El("STARTUPMODE", "-3"),
       [](item_info* e) { e->startup_mode = 1; }},
      {"start-up mode without digits", El("STARTUPMODE", "x1"),
       [](item_info* e) { e->startup_mode = 0; }},
      {"thread count saturates", El("THREADNUMBER", "99999999999"),
       [](item_info* e) { e->thread_count = INT32_MAX; }},
      {"completed bytes zero", El("COMPLETEBYTES", "none"),
       [](item_info* e) {
         // Text without digits stores a 0 instead of leaving the field alone. Baseline had derived
         // 1 from the 0xA5 bytes, so the dependent flag has to be corrected too.
         e->completed_bytes = 0;
         e->has_received_data = 0;
       }},
      {"odd content id", El("CID", "a1b2c"),
       [](item_info* e) {
         // Five digits give two bytes, A1 and B2; the unpaired c is dropped.
         e->content_id_length = 2;
         e->content_id[0] = 0xA1;
         e->content_id[1] = 0xB2;
       }},
      {"empty content id", El("CID", ""),
       [](item_info* e) { e->content_id_length = 0; }},
      {"41-digit content id keeps 20 bytes",
       El("CID", "0102030405060708090a0b0c0d0e0f1011121314f"),
       [](item_info* e) {
         // Forty digits fill the twenty bytes with 1 to 20, and the last digit has no partner.
         e->content_id_length = 20;
         for (int i = 0; i < 20; ++i) e->content_id[i] = uint8_t(i + 1);
       }},
      {"42-digit content id keeps 20 bytes",
       El("CID", "0102030405060708090a0b0c0d0e0f1011121314ffff"),
       [](item_info* e) {
         // Here whole bytes are left over as well, and they must not raise the length or be
         // written behind the twentieth.
         e->content_id_length = 20;
         for (int i = 0; i < 20; ++i) e->content_id[i] = uint8_t(i + 1);
       }},
      {"last occurrence wins", El("URL", "first") + El("URL", "second"),
       [](item_info* e) { PutText(&e->url_length, e->url, "second"); }},
      {"shorter text after longer one",
       El("URL", "a-long-address") + El("URL", "ab"),
       [](item_info* e) {
         // Both writes are needed. The second covers just three bytes, "ab" and its NUL, so
         // "ong-address" from the first value remains behind it in the array.
         PutText(&e->url_length, e->url, "a-long-address");
         PutText(&e->url_length, e->url, "ab");
       }},
      {"plain value reads as empty", "<URL>http://x/</URL>",
       [](item_info* e) { PutText(&e->url_length, e->url, ""); }},
      // "<>" opens an element without a name; "</>" would be one more
      // (self-closing), so these fixtures close it with a named tag.
      {"referrer from the first empty-named child",
       "<REFEREPAGE><a>" + Wrap(Wrap("no")) + "</a><>" + Wrap(Wrap("one")) +
           "</_><>" + Wrap(Wrap("two")) + "</_></REFEREPAGE>",
       [](item_info* e) { PutText(&e->referrer_length, e->referrer, "one"); }},
      {"referrer wrapped once reads as empty",
       "<REFEREPAGE><>" + Wrap("one") + "</_></REFEREPAGE>",
       [](item_info* e) { PutText(&e->referrer_length, e->referrer, ""); }},
      {"referrer without an empty-named child", El("REFEREPAGE", "http://r/"),
       [](item_info* e) { PutText(&e->referrer_length, e->referrer, ""); }},
      {"tags that only look alike",
       "<URL\n>" + Wrap("a") + "</URL>" + El("URLS", "b") +
           El("\xD5\xFD", "c") + El("CAT", ""),
       [](item_info*) {}},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = ScribblingStore();
    const item_info given = Given(0xA5);
    const item_info& sent = Convert(c.children, given);
    item_info e = Baseline(given);
    c.edit(&e);
    ExpectSameRecord(sent, e);
    // The one CAT child in the table is empty, and an empty CAT collects nothing.
    EXPECT_TRUE(entries_.empty());
  }
}

// room is the size of the array, NUL included. The offset lets one loop reach any of the counted
// strings without naming its field.
struct LongCase {
  const char* tag;
  size_t room;
  size_t length_offset;  // of the counted string's length field
};

// A text that does not fit keeps room - 1 bytes, never half a character,
// and nothing is written past its array.
TEST_F(TransferItemTest, OverlongTextsAreCut) {
  const LongCase cases[] = {
      {"URL", 1024, offsetof(item_info, url_length)},
      {"REFEREPAGE", 1024, offsetof(item_info, referrer_length)},
      {"COMMENT", 8192, offsetof(item_info, comment_length)},
      {"USERNAME", 256, offsetof(item_info, user_name_length)},
      {"PASSWORD", 256, offsetof(item_info, password_length)},
      {"USERDEFINEFILENAME", 256, offsetof(item_info, user_file_name_length)},
      {"FILEPATH", 1024, offsetof(item_info, directory_length)},
      {"FILEPATH", 256, offsetof(item_info, file_name_length)},
  };
  for (const LongCase& c : cases) {
    for (const bool straddle : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.tag << " " << c.length_offset
                                      << (straddle ? " straddling" : ""));
      store_ = ScribblingStore();
      // room - 2 single bytes, then a double-byte character that fits only
      // when it does not straddle the cut.
      std::string text(c.room - (straddle ? 2 : 3), 'a');
      text += "\xC7\xE0" + std::string(100, 'b');
      // With room 256 at most 255 bytes fit before the NUL. After 253 single bytes the double-byte
      // character ends exactly at 255 and is kept; after 254 it would need 256, so it goes
      // entirely and 254 remain.
      const size_t kept = straddle ? c.room - 2 : c.room - 1;
      std::string value = text;
      std::string children;
      // The two FILEPATH rows differ only in their offset. One puts the long text before the last
      // backslash, the other behind it.
      const bool directory =
          c.length_offset == offsetof(item_info, directory_length);
      const bool file_name =
          c.length_offset == offsetof(item_info, file_name_length);
      if (directory) value = text + "\\f";
      if (file_name) value = "D:\\" + text;
      if (std::string(c.tag) == "REFEREPAGE") {
        children = "<REFEREPAGE><>" + Wrap(Wrap(value)) + "</_></REFEREPAGE>";
      } else {
        children = El(c.tag, value);
      }
      // Without the flag the name would not be stored at all, and there would be no cut to check.
      if (std::string(c.tag) == "USERDEFINEFILENAME")
        children += El("USERMODIFYFILENAME", "1");
      const item_info given = Given(0xA5);
      const item_info& sent = Convert(children, given);
      item_info e = Baseline(given);
      // Baseline expects both halves of the path to be empty, so the short half has to be entered
      // as well.
      if (directory) PutText(&e.file_name_length, e.file_name, "f");
      if (file_name) PutText(&e.directory_length, e.directory, "D:\\");
      auto* bytes = reinterpret_cast<uint8_t*>(&e);
      const uint32_t length = static_cast<uint32_t>(kept);
      // Relies on each array starting right behind its 4-byte length. PutText would not do here:
      // it writes the whole text, which is longer than the array.
      std::memcpy(bytes + c.length_offset, &length, 4);
      std::memcpy(bytes + c.length_offset + 4, text.data(), kept);
      bytes[c.length_offset + 4 + kept] = 0;
      ExpectSameRecord(sent, e);
    }
  }
}

TEST_F(TransferItemTest, EmptyCategoryAppendsNothingAndLastCategoryWins) {
  // The later, empty CAT cancels the earlier "a". This leaves the list empty for the second half,
  // where exactly one entry is expected.
  Convert(El("CAT", "a") + El("CAT", ""), Given(0));
  EXPECT_TRUE(entries_.empty());
  store_ = ScribblingStore();
  Convert(El("CAT", "") + El("CAT", "b"), Given(0));
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "b");
}

TEST_F(TransferItemTest, AStoreFaultPassesThroughAndNothingIsKept) {
  // The first call is update_item_info. The entry is appended only after that call returns, so the
  // exception must leave the list empty. TransferItem is called directly because Convert counts on
  // a normal return.
  store_.ThrowOnCall(1);
  document_.Parse("<Item>" + El("CAT", "a") + "</Item>");
  item_info record = Given(0);
  EXPECT_THROW(
      TransferItem(store_, &record, document_, *document_.GetRoot(), entries_),
      StoreFault);
  EXPECT_TRUE(entries_.empty());
}

// Here the first match wins, unlike the conversion, where the last one does: "Url" matches "URL"
// and hides the second child. An unwrapped value and a missing child both give an empty text, so a
// caller cannot tell them apart.
TEST(GetChildValue, DecodesTheFirstMatchingChild) {
  CXmlDocument document;
  document.Parse("<Item><Url>" + Wrap("one") + "</Url><URL>" + Wrap("two") +
                 "</URL><Plain>text</Plain></Item>");
  const CXmlNode& item = *document.GetRoot();
  EXPECT_EQ(GetChildValue(document, item, "URL"), "one");
  EXPECT_EQ(GetChildValue(document, item, "Plain"), "");
  EXPECT_EQ(GetChildValue(document, item, "Missing"), "");
}

}  // namespace
}  // namespace vantry
