// Inputs no history file should hold, each bounded in time and memory:
// nesting a million deep, runs of tens of megabytes, every byte value in
// every place, texts at the edge of their record's room, a content id of
// ten thousand digits and a file too long for a 32-bit length. Whatever
// comes in, the parser builds a tree, the transfer ends in 0 or -1 and no
// record field is overrun; and the streaming transfer makes the calls, with
// the records, that the tree-based one makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "convert/value_decoding.h"
#include "convert/wrapped_text.h"
#include "markup/tree_dump.h"
#include "markup/xml_document.h"
#include "platform/gbk.h"
#include "store/history_store.h"
#include "support/null_store.h"
#include "support/recording_store.h"
#include "support/reference_parser.h"
#include "support/temp_file.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "transfer/tree_transfer.h"

namespace vantry {
namespace {

// Keeps one running hash of every call, its arguments and the bytes of
// each record it receives, and hands out identities as a store would: two
// transfers made the same calls when their digests are equal, however many
// there were.
class DigestStore final : public HistoryStore {
 public:
  int32_t init(const char* location, uint32_t length) override {
    Mix("init", location, length);
    return 0;
  }
  int32_t get_root_info(category_info* r) override {
    std::memset(r, 0, sizeof *r);
    r->id = 1;
    Mix("root", r, 0);
    return 0;
  }
  int32_t delete_content(uint32_t id) override {
    Mix("delete", &id, sizeof id);
    return 0;
  }
  int32_t add_category_to_category(uint32_t parent, category_info* f) override {
    Mix("add_category", f, sizeof *f);
    Mix("parent", &parent, sizeof parent);
    f->id = ++m_next;
    std::memcpy(f->identity, &m_next, sizeof m_next);
    return 0;
  }
  int32_t update_category_info(category_info* r) override {
    Mix("update_category", r, sizeof *r);
    return 0;
  }
  int32_t add_item_to_category(uint32_t category, item_info* f) override {
    Mix("add_item", f, sizeof *f);
    Mix("category", &category, sizeof category);
    ++m_next;
    std::memcpy(f->identity, &m_next, sizeof m_next);
    return 0;
  }
  int32_t update_item_info(item_info* r) override {
    Mix("update_item", r, sizeof *r);
    return 0;
  }
  int32_t create_default_content() override {
    Mix("default", nullptr, 0);
    return 0;
  }
  int32_t flush_to_disk() override {
    Mix("flush", nullptr, 0);
    return 0;
  }
  int32_t uninit() override {
    Mix("uninit", nullptr, 0);
    return 0;
  }

  uint64_t digest() const { return m_hash; }
  uint64_t calls() const { return m_calls; }

 private:
  void Mix(const char* op, const void* bytes, size_t size) {
    ++m_calls;
    MixBytes(op, std::strlen(op) + 1);
    MixBytes(bytes, size);
  }
  void MixBytes(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
      m_hash = (m_hash ^ p[i]) * 0x100000001B3ull;
    }
  }

  uint64_t m_hash = 0xCBF29CE484222325ull;
  uint64_t m_calls = 0;
  uint32_t m_next = 1;
};

class HostileInput : public ::testing::Test {
 protected:
  void TearDown() override { ClearCollectedLists(); }

  // The transfer into store, after both transfers of the same bytes into
  // digest stores have been compared; the lists are those of store's.
  int32_t Transfer(HistoryStore& store, const std::string& bytes) {
    const std::string path = dir.Write("old.xml", bytes);
    ExpectSameAsTheTree(path);
    return RunTransfer(store, path.c_str(), "db");
  }

  static void ExpectSameAsTheTree(const std::string& path) {
    DigestStore stream;
    DigestStore tree;
    ClearCollectedLists();
    const int32_t streamResult = RunTransfer(stream, path.c_str(), "db");
    const size_t streamLists = g_categoryEntries.size() + g_itemEntries.size();
    ClearCollectedLists();
    const int32_t treeResult = RunTreeTransfer(tree, path.c_str(), "db");
    const size_t treeLists = g_categoryEntries.size() + g_itemEntries.size();
    ClearCollectedLists();
    EXPECT_EQ(streamResult, treeResult);
    EXPECT_EQ(stream.calls(), tree.calls());
    EXPECT_EQ(stream.digest(), tree.digest());
    EXPECT_EQ(streamLists, treeLists);
  }

  // The first item record the store received with update_item_info.
  item_info FirstItem(const std::string& bytes) {
    RecordingStore store;
    EXPECT_EQ(Transfer(store, bytes), 0);
    for (const StoreCall& c : store.calls()) {
      if (c.op == "update_item_info") return c.item();
    }
    ADD_FAILURE() << "no item sent";
    return item_info{};
  }

  TempDir dir;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the shadow memory is not ours
#else
constexpr bool kSanitized = false;
#endif

// Starts a new peak of this process's resident memory; false when the
// kernel does not offer it.
bool ResetPeakMemory() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// The peak resident memory since the last reset (VmHWM), in bytes.
size_t PeakMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) << 10;
  }
  return 0;
}

const std::vector<std::string> kDefaultEnd = {
    "init",           "get_root_info",
    "delete_content", "create_default_content",
    "flush_to_disk",  "uninit"};

TEST_F(HostileInput, MillionNestedElements) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "<x>";
  CXmlDocument document;
  document.Parse(text);
  EXPECT_EQ(document.GetNodeCount(), 1000000u);
  size_t depth = 0;
  const CXmlNode* node = document.GetRoot();
  while (node->FirstChild() != nullptr) {
    node = node->FirstChild();
    ++depth;
  }
  EXPECT_EQ(depth, 999999u);

  // Not folders: nothing below the root to carry over.
  NullStore store;
  EXPECT_EQ(Transfer(store, text), 0);
  EXPECT_EQ(store.SessionOps(), kDefaultEnd);
}

// The walk has no depth bound: a million nested folders are carried over
// whole, within 1 GB of memory.
TEST_F(HostileInput, MillionNestedFoldersTransferWhole) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "<Folder name=\"f\">";
  const bool measured = ResetPeakMemory();
  NullStore store;
  EXPECT_EQ(Transfer(store, text), 0);
  EXPECT_EQ(store.SessionOps(),
            (std::vector<std::string>{"init", "get_root_info", "delete_content",
                                      "flush_to_disk", "uninit"}));
  EXPECT_EQ(store.CategoryAdds(), 999999u);
  EXPECT_EQ(store.CategoryUpdates(), 1000000u);
  EXPECT_EQ(g_categoryEntries.size(), 1000000u);
  if (measured && !kSanitized) {
    EXPECT_LT(PeakMemoryBytes(), size_t{1} << 30);
  }
}

TEST_F(HostileInput, HundredMegabyteTextRun) {
  const std::string run(100u << 20, 'x');
  CXmlDocument document;
  document.Parse("<a>" + run + "</a>");
  EXPECT_EQ(document.GetRoot()->GetText().size(), run.size());
}

TEST_F(HostileInput, TenMegabyteTagAndAttribute) {
  const std::string name(10u << 20, 'T');
  CXmlDocument document;
  document.Parse("<r><" + name + " v=\"" + name + "\"/></r>");
  const CXmlNode* child = document.GetRoot()->FirstChild();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetTag(), name);
  EXPECT_EQ(child->GetAttribute("v"), name);
}

TEST_F(HostileInput, FiftyMegabytesOfOpeningBrackets) {
  const std::string lt(50u << 20, '<');
  CXmlDocument document;
  document.Parse(lt);
  EXPECT_EQ(document.GetNodeCount(), 1u);
  EXPECT_EQ(document.GetRoot()->GetTag(), "");
  NullStore store;  // and through the file
  EXPECT_EQ(Transfer(store, lt), 0);
  EXPECT_EQ(store.SessionOps(), kDefaultEnd);
}

// The value is decoded whole and cut to the field's room.
TEST_F(HostileInput, HundredMegabyteValue) {
  // Base64 of "AAu", k times "uuu", then "uZZ": 3k + 2 bytes of "u".
  const size_t k = (100u << 20) / 3;
  std::string encoded = "QUF1";
  encoded.reserve(4 * k + 8);
  for (size_t i = 0; i < k; ++i) encoded.append("dXV1", 4);
  encoded += "dVpa";
  ASSERT_EQ(DecodeWrappedValue("QUF1dXV1dVpa"), "uuuuu");
  item_info item = FirstItem("<r><Item><URL>" + encoded + "</URL></Item></r>");
  EXPECT_EQ(item.url_length, sizeof item.url - 1);
  EXPECT_EQ(std::string(item.url, item.url_length),
            std::string(sizeof item.url - 1, 'u'));
}

// Every byte in a tag, in attribute text and inside Base64: the parser's
// tree is the reference machine's, and the transfer completes.
TEST_F(HostileInput, EveryByteValueEverywhere) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string c(1, static_cast<char>(b));
    const std::string text = "<Folder name=\"n" + c + "m\" x" + c + "=\"" + c +
                             "\">"
                             "<Folder name=\"" +
                             c + "\"><PATH>QUF" + c +
                             "4Wlo=</PATH></Folder>"
                             "<T" +
                             c + "g a=\"" + c + c + "\">v" + c + "</T" + c +
                             "g>"
                             "<Item><URL>QU" +
                             c + "F4Wlo=</URL><CID>" + Wrap("0" + c + "ff") +
                             "</CID><FILESIZE>" + Wrap("1" + c + "2") +
                             "</FILESIZE></Item>"
                             "</Folder>";
    CXmlDocument document;
    document.Parse(text);
    EXPECT_EQ(DumpTree(*document.GetRoot()), ReferenceParseDump(text));
    RecordingStore store;
    const int32_t result = Transfer(store, text);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(store.Ops().back(), "uninit");
  }
}

struct TextField {
  const char* name;
  size_t room;
  // The old file holding value in this field.
  std::function<std::string(const std::string&)> file;
  // The kept text and its counted length, from the record sent.
  std::function<std::pair<const char*, uint32_t>(const item_info&,
                                                 const category_info&)>
      kept;
};

std::string ItemWith(const std::string& children) {
  return "<Folder name=\"r\"><Folder name=\"f\"><Item>" + children +
         "</Item></Folder></Folder>";
}

#define VANTRY_ITEM_FIELD(tag, member)                           \
  TextField {                                                    \
    tag, sizeof(item_info::member),                              \
        [](const std::string& v) {                               \
          return ItemWith("<" tag ">" + Wrap(v) + "</" tag ">"); \
        },                                                       \
        [](const item_info& r, const category_info&) {           \
          return std::make_pair(r.member, r.member##_length);    \
        }                                                        \
  }

TEST_F(HostileInput, TextsAtTheEdgeOfTheirRoom) {
  const std::vector<TextField> fields = {
      VANTRY_ITEM_FIELD("URL", url),
      VANTRY_ITEM_FIELD("USERNAME", user_name),
      VANTRY_ITEM_FIELD("PASSWORD", password),
      VANTRY_ITEM_FIELD("COMMENT", comment),
      {"REFEREPAGE", sizeof(item_info::referrer),
       [](const std::string& v) {
         return ItemWith("<REFEREPAGE><>" + Wrap(Wrap(v)) +
                         "</ ></REFEREPAGE>");
       },
       [](const item_info& r, const category_info&) {
         return std::make_pair(r.referrer, r.referrer_length);
       }},
      {"USERDEFINEFILENAME", sizeof(item_info::user_file_name),
       [](const std::string& v) {
         return ItemWith("<USERMODIFYFILENAME>" + Wrap("1") +
                         "</USERMODIFYFILENAME><USERDEFINEFILENAME>" + Wrap(v) +
                         "</USERDEFINEFILENAME>");
       },
       [](const item_info& r, const category_info&) {
         return std::make_pair(r.user_file_name, r.user_file_name_length);
       }},
      {"FILEPATH file name", sizeof(item_info::file_name),
       [](const std::string& v) {
         return ItemWith("<FILEPATH>" + Wrap("C:\\d\\" + v) + "</FILEPATH>");
       },
       [](const item_info& r, const category_info&) {
         return std::make_pair(r.file_name, r.file_name_length);
       }},
      {"FILEPATH directory", sizeof(item_info::directory),
       [](const std::string& v) {
         return ItemWith("<FILEPATH>" + Wrap(v + "a.zip") + "</FILEPATH>");
       },
       [](const item_info& r, const category_info&) {
         return std::make_pair(r.directory, r.directory_length);
       }},
      {"Folder name", sizeof(category_info::display_name),
       [](const std::string& v) {
         return "<Folder name=\"r\"><Folder name=\"" + v +
                "\"><Item/></Folder></Folder>";
       },
       [](const item_info&, const category_info& c) {
         return std::make_pair(c.display_name, c.display_name_length);
       }},
      {"PATH", sizeof(category_info::path),
       [](const std::string& v) {
         return "<Folder name=\"r\"><Folder name=\"f\"><PATH>" + Wrap(v) +
                "</PATH><Item/></Folder></Folder>";
       },
       [](const item_info&, const category_info& c) {
         return std::make_pair(c.path, c.path_length);
       }},
  };
  const std::string kChar = "\xC7\xE0";  // one GBK double-byte character
  for (const TextField& f : fields) {
    const size_t room = f.room;  // at most room - 1 bytes are kept
    // The directory is the text up to its last backslash, which it keeps.
    const bool directory = f.name == std::string("FILEPATH directory");
    const std::string end = directory ? "\\" : "";
    struct Case {
      std::string value;
      size_t kept;
    };
    std::vector<Case> cases;
    for (size_t n : {room - 2, room - 1, room, room + 1}) {
      cases.push_back(
          {std::string(n - end.size(), 'a') + end, std::min(n, room - 1)});
    }
    // A double-byte character across the cut: its lead is the last byte
    // that would fit, so neither of its bytes is kept.
    cases.push_back(
        {std::string(room - 2, 'a') + kChar + "tail" + end, room - 2});
    // One that ends exactly at the end of the room: kept whole.
    cases.push_back(
        {std::string(room - 3 - end.size(), 'a') + kChar + end, room - 1});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " of " +
                   std::to_string(c.value.size()) + " bytes");
      RecordingStore store;
      ASSERT_EQ(Transfer(store, f.file(c.value)), 0);
      item_info item{};
      category_info folder{};
      for (const StoreCall& call : store.calls()) {
        if (call.op == "update_item_info") item = call.item();
        if (call.op == "update_category_info" && call.category().id == 2) {
          folder = call.category();
        }
      }
      const auto [text, length] = f.kept(item, folder);
      EXPECT_EQ(length, c.kept);
      EXPECT_EQ(text[length], '\0');
      EXPECT_EQ(std::string(text, length), c.value.substr(0, length));
    }
  }
}

TEST_F(HostileInput, TenThousandDigitContentId) {
  std::string digits;
  for (int i = 0; i < 10000; ++i) digits += "0123456789abcdef"[i % 16];
  const item_info item = FirstItem(ItemWith("<CID>" + Wrap(digits) + "</CID>"));
  ASSERT_EQ(item.content_id_length, 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(item.content_id[i], (2 * i % 16) * 16 + (2 * i + 1) % 16) << i;
  }
}

// A file whose length does not fit 32 bits is refused before any read: -1
// and the store never opened, never a tree of its first 4 GiB or of the
// length cut to 32 bits.
TEST_F(HostileInput, FileLongerThan32BitLengths) {
  const std::string path = dir.Path("sparse.xml");
  for (off_t extra : {0, 1, 4097}) {
    SCOPED_TRACE(extra);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const char head[] = "<Folder name=\"r\"><Item/></Folder>";
    ASSERT_EQ(::write(fd, head, sizeof head - 1),
              static_cast<ssize_t>(sizeof head - 1));
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + extra), 0);
    ::close(fd);
    CXmlDocument document;
    EXPECT_EQ(document.Load(path.c_str()), 0);
    EXPECT_EQ(document.GetNodeCount(), 1u);
    RecordingStore store;
    EXPECT_EQ(RunTransfer(store, path.c_str(), "db"), -1);
    EXPECT_TRUE(store.calls().empty());
  }
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace vantry
