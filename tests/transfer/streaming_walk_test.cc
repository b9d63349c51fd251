// The streaming transfer against the tree-based one on the inputs where the
// tree's shape is least obvious, on every fixture and on random markup;
// each with windows so small that the stretches end at every tag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "markup/markup_stream.h"
#include "support/recording_store.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "two_transfers.h"

namespace vantry {
namespace {

// Every small room, so that some stretch ends at each tag of a case.
std::vector<size_t> Rooms() {
  // The list holds 49 rooms and CompareTransfers runs one streaming transfer for each, so a room
  // added here costs one more transfer for every odd case and every fixture.
  std::vector<size_t> rooms;
  for (size_t room = 1; room <= 48; ++room) rooms.push_back(room);
  // The room that RunOne sets back after each transfer comes last, so the ordinary setting is
  // compared along with the tiny ones.
  rooms.push_back(CMarkupWindow::kInitialRoom);
  return rooms;
}

// Wrapped values: "r\a", "r\b", "r", "http://x/y", "hi", "C:\d\f.zip", and
// the referrer's "http://ref", wrapped twice.
const char kCatRA[] = "QUFyXGFaWg==";
// Differs from kCatRA only in the last part of its path, so that random items can name two sibling
// categories under one root.
const char kCatRB[] = "QUFyXGJaWg==";
const char kPathR[] = "QUFyWlo=";
const char kUrl[] = "QUFodHRwOi8veC95Wlo=";
const char kHi[] = "QUFoaVpa";
const char kFile[] = "QUFDOlxkXGYuemlwWlo=";
const char kReferrer[] = "QUFRVUZvZEhSd09pOHZjbVZtV2xvPVpa";

// The inner text goes in as it stands, with no escaping, so a caller can nest fields in it or
// leave its markup broken.
std::string Item(const std::string& inner) {
  return "<Item>" + inner + "</Item>";
}
std::string Field(const char* tag, const std::string& value) {
  return std::string("<") + tag + ">" + value + "</" + tag + ">";
}

// One input and the label that a failure prints. The text is a std::string because it must carry
// its own length: one case has a NUL in the middle, where a C string would stop.
struct OddCase {
  const char* name;
  std::string text;
};

// No case states an expected outcome: the tree-based transfer's result on the same text is the
// expectation, so a new case needs only a name and a text.
std::vector<OddCase> OddCases() {
  // In the NUL case this item stands on both sides of the zero byte. If just one of the transfers
  // read on past the NUL, it would find a second item and the two would differ.
  const std::string item = Item(Field("URL", kUrl) + Field("CAT", kCatRA));
  // The long runs at the end, of 3000 to 7000 bytes, are far past the small rooms of 1 to 48, so a
  // window starting that small cannot take in such a run at its first size.
  return {
      {"empty", ""},
      {"declaration only", "<?xml version=\"1.0\"?>\n"},
      {"text replaced at every <",
       "<Folder name=\"r\"><Folder name=\"a\"><PATH>" + std::string(kPathR) +
           "<x/></PATH><PATH>" + kPathR + "<x/>" + kPathR +
           "</PATH><Item><URL>" + kHi + "<b/>" + kUrl + "</URL><COMMENT>" +
           kHi + "<!--c--></COMMENT><FILEPATH>" + kFile + "<>" +
           "</FILEPATH></Item></Folder></Folder>"},
      {"later PATH overwrites",
       "<Folder name=\"r\"><PATH>" + std::string(kPathR) +
           "</PATH><Folder name=\"a\"><PATH>" + kFile + "</PATH>" + item +
           "</Folder><PATH>" + kFile + "</PATH><PATH/></Folder>"},
      {"root goes on after its close tag",
       "<Folder name=\"r\"></Folder><Folder name=\"a\">" + item +
           "</Folder></Folder></Folder>" + item + "<PATH>" + kPathR +
           "</PATH>"},
      {"root attributes gathered before its name",
       "< name=\"x\"><> >< other=\"1\" name=\"y\" name=\"z\"><Folder>"
       "<Folder name=\"a\">" +
           item + "</Folder>"},
      {"root named by a later tag",
       "< name=\"x\"><root name=\"q\"><Folder name=\"a\"/>"},
      {"unclosed at the end",
       "<Folder name=\"r\"><Folder name=\"a\"><Folder name=\"b\"><Item><URL>" +
           std::string(kUrl) + "</URL><CAT>" + kCatRA + "</CAT><COMMENT>" +
           kHi},
      {"unclosed PATH at the end",
       "<Folder name=\"r\"><Folder name=\"a\"><PATH>" + std::string(kPathR) +
           "<x>"},
      {"unfinished tag at the end",
       "<Folder name=\"r\"><Folder name=\"a\">" + item + "<Item"},
      {"folders and items where the walk does not look",
       "<Folder name=\"r\"><Item><Folder name=\"in\">" + item +
           "</Folder><URL>" + kUrl + "<Item/></URL></Item><PATH><Item/>" +
           "<Folder name=\"p\"/></PATH><Other><Folder name=\"o\">" + item +
           "</Folder></Other><Folder name=\"a\"><x><Item/></x></Folder>" +
           "</Folder>"},
      {"tags compared ignoring case",
       "<FOLDER name=\"r\"><folder name=\"a\"><item><url>" + std::string(kUrl) +
           "</url><Cat>" + kCatRA + "</Cat></item><ITEM/><path>" + kPathR +
           "</path></folder><Item\r\n><URL>" + kUrl + "</URL></Item></FOLDER>"},
      {"NUL ends the text",
       std::string("<Folder name=\"r\"><Folder name=\"a\">") + item +
           std::string(1, '\0') + item + "</Folder></Folder>"},
      {"comments and ignored tags",
       "<?xml version=\"1.0\"?><!DOCTYPE x><Folder name=\"r\"><!-- <Item> -->"
       "<Folder name=\"a\"><!-- a > b -->" +
           item + "<?pi <Item>?><Item><URL>" + kUrl +
           "<!-- c --></URL></Item></Folder></Folder>"},
      {"> outside a tag",
       "<Folder name=\"r\">><Folder name=\"a\"><Item><URL>QUFo>dHRwOi8veC95Wlo="
       "</URL><REFEREPAGE>>" +
           std::string(kReferrer) + "</REFEREPAGE></Item></Folder></Folder>"},
      {"> outside a tag inside a referrer's text",
       "<Folder name=\"r\"><Item><REFEREPAGE>QUFRVUZv>ZEhSd09pOHZjbVZtV2xvPVpa"
       "</REFEREPAGE><COMMENT>QUFo>aVpa<x>y>z</x></COMMENT></Item></Folder>"},
      {"referrer children",
       "<Folder name=\"r\"><Item><REFEREPAGE><x>" + std::string(kHi) +
           "</x><>" + kReferrer + "<y/></ ><>" + kHi + "</ >" + kHi +
           "</REFEREPAGE></Item><Item><REFEREPAGE/></Item></Folder>"},
      {"tags with < inside",
       "<Folder name=\"r\"><Folder name=\"a\"<Item<><URL>" + std::string(kUrl) +
           "</URL<></Item></Folder><Folder <!x><Item>" + item + "</Folder>"},
      {"attributes odd",
       "<Folder name=\"r\"><Folder name='a' name2=\"b\"><Item/></Folder>"
       "<Folder  name = \"c d\" name=\"e\"/><Folder name=\"f>g\"><Item/>"
       "</Folder><Folder name=\"unterminated></Folder>"},
      {"self-closing",
       "<Folder name=\"r\"/><Folder name=\"a\"/><Item/><PATH/>"},
      {"long runs",
       "<Folder name=\"r\"><Folder name=\"" + std::string(3000, 'n') +
           "\"><Item><URL>" + std::string(kUrl) + std::string(5000, ' ') +
           "</URL><COMMENT>" + std::string(4000, 'Q') + "</COMMENT>" + "<X>" +
           std::string(7000, '>') + "</X></Item></Folder></Folder>"},
  };
}

class StreamingTransferTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so tests do not share a directory. Within one
  // test the loops reuse a single file name, so the comparison of one input has to end before the
  // next is written.
  TempDir m_dir;
};

// Each case makes 50 transfers: the tree-based one once, with the initial room, then the streaming
// one with each of the 49 rooms.
TEST_F(StreamingTransferTest, OddInputsMatchTheTree) {
  for (const OddCase& c : OddCases()) {
    const std::string path = m_dir.Write("odd.xml", c.text);
    // An empty string means that all rooms agreed. Otherwise it names the first room that did not
    // and the first differing call, so later rooms of that case are not tried. EXPECT rather than
    // ASSERT lets the remaining cases still run.
    EXPECT_EQ(CompareTransfers(path, Rooms()), "") << c.name;
  }
}

TEST_F(StreamingTransferTest, FixturesMatchTheTree) {
  std::vector<std::string> files = {std::string(VANTRY_SOURCE_DIR) +
                                    "/examples/old_history.xml"};
  // The names are listed by hand, not read from the directory: a fixture added there is compared
  // here only once its name is in this list.
  for (const char* name :
       {"early_dates.xml", "example.xml", "links.xml", "mixed_case.xml",
        "music.xml", "nameless_root.xml", "same_path.xml", "unwrapped.xml"}) {
    files.push_back(std::string(VANTRY_TEST_DATA_DIR) + "/e2e/" + name);
  }
  for (const std::string& file : files) {
    // The transfers run on a copy, so the fixture in the source tree is not the file they open.
    const std::string path = m_dir.CopyIn(file, "fixture.xml");
    EXPECT_EQ(CompareTransfers(path, Rooms()), "") << file;
  }
}

// Random markup from the pieces that change the tree's shape, the walk's
// reading and the conversion: every input decides its own tree, and the
// two transfers must agree on it.
TEST_F(StreamingTransferTest, RandomMarkupMatchesTheTree) {
  // Opening and closing tags are separate pieces, so most texts come out unbalanced. The loose
  // characters can join with their neighbours into new tags: "<", " name=\"c\"" and ">" in a row
  // make a tag with an attribute and no name.
  const std::vector<std::string> pieces = {"<Folder name=\"a\">",
                                           "<Folder name=\"b\">",
                                           "<folder>",
                                           "</Folder>",
                                           "<Folder name=\"a\"/>",
                                           "<Item>",
                                           "<ITEM>",
                                           "</Item>",
                                           "<Item/>",
                                           "<PATH>",
                                           "</PATH>",
                                           kPathR,
                                           "<URL>",
                                           "</URL>",
                                           kUrl,
                                           "<CAT>",
                                           "</CAT>",
                                           kCatRA,
                                           kCatRB,
                                           "<REFEREPAGE>",
                                           "</REFEREPAGE>",
                                           kReferrer,
                                           "<>",
                                           "</ >",
                                           "<COMMENT>",
                                           "</COMMENT>",
                                           kHi,
                                           "<FILEPATH>",
                                           kFile,
                                           "</FILEPATH>",
                                           "<TASKSTATE>",
                                           "QUEyWlo=",
                                           "</TASKSTATE>",
                                           "<!--",
                                           "-->",
                                           "<?x?>",
                                           ">",
                                           "<",
                                           "/",
                                           " ",
                                           "\n",
                                           " name=\"c\"",
                                           "\"",
                                           "=",
                                           "</x>",
                                           "<x>",
                                           std::string(1, '\0')};
  // The seed is fixed, so a failing input comes back on the next run with the same standard
  // library. Adding, removing or reordering pieces changes the inputs, and so may another library,
  // since the standard leaves the distributions' algorithm open.
  std::mt19937 rng(22);
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 80);
  // Three rooms instead of 49 keep the cost down: 1500 inputs with one tree-based and three
  // streaming transfers each are 6000 transfers.
  const std::vector<size_t> rooms = {1, 5, CMarkupWindow::kInitialRoom};
  for (int n = 0; n < 1500; ++n) {
    // Every fourth input, 375 of the 1500, starts with no root folder, so that the random pieces
    // themselves decide what the root is.
    std::string text = n % 4 == 0 ? "" : "<Folder name=\"r\">";
    // The length is drawn once, in the initializer. A NUL skipped below still uses up its turn, so
    // a text can have fewer pieces than were drawn.
    for (int k = length(rng); k > 0; --k) {
      // With 47 pieces, a second draw is a multiple of 8 for 6 of them (0, 8, 16, 24, 32 and 40),
      // so a drawn NUL is kept about once in eight times.
      const std::string& p = pieces[pick(rng)];
      // NULs only now and then: each one ends the text.
      if (p[0] == '\0' && pick(rng) % 8 != 0) continue;
      text += p;
    }
    const std::string path = m_dir.Write("random.xml", text);
    const std::string d = CompareTransfers(path, rooms);
    // The first mismatch ends the test. The text is printed with its NULs and line ends escaped,
    // so it can be copied into OddCases as a case of its own.
    ASSERT_EQ(d, "") << "input " << n << ": " << ::testing::PrintToString(text);
  }
}

// The store truncates the old file when it is opened: the second reading
// comes up short, and that ends the transfer as any failure inside it does.
class TruncatingStore : public RecordingStore {
 public:
  // The path must be that of the file given to RunTransfer, since init cuts this file by name.
  explicit TruncatingStore(std::string path) : m_path(std::move(path)) {}
  int32_t init(const char* location, uint32_t length) override {
    // Ten bytes end inside the first tag of the test's text, at "<Folder na", so the second
    // reading cannot even complete the root's opening tag.
    EXPECT_EQ(::truncate(m_path.c_str(), 10), 0);
    return RecordingStore::init(location, length);
  }

 private:
  std::string m_path;
};

TEST_F(StreamingTransferTest, FileCutShortAfterTheFirstReadingFails) {
  const std::string path = m_dir.Write(
      "cut.xml", "<Folder name=\"r\"><Folder name=\"a\">" +
                     Item(Field("URL", kUrl)) + "</Folder></Folder>");
  // The lists are global, so they are emptied before the run and again after it, to leave nothing
  // for the tests that follow in this process.
  ClearCollectedLists();
  TruncatingStore store(path);
  // RunTransfer is called directly because CompareTransfers would not fit: the file changes during
  // the run, so there is no common input for two transfers.
  EXPECT_EQ(RunTransfer(store, path.c_str(), "cut"), -1);
  ClearCollectedLists();
  // The 3 is the length of "cut". No category or item is added between delete_content and
  // create_default_content, so the short reading must be noticed before the first of them reaches
  // the store.
  const std::vector<std::string> expected = {
      "init(3)", "get_root_info", "delete_content(1)", "create_default_content",
      "uninit"};
  EXPECT_EQ(store.Ops(), expected);
}

}  // namespace
}  // namespace vantry
