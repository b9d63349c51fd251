// The tracing store's lines: formats, identities, escaping, the masked
// password, and a whole transfer as the sequence of its lines.
#include "vantry_manage/tracing_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "transfer/transfer_sequence.h"

namespace vantry {
namespace {

using ::testing::ElementsAre;

class TracingStoreTest : public ::testing::Test {
 protected:
  // The callback touches lines only when the store writes one. lines is constructed after store
  // and destroyed before it, so a line written from the store's constructor or destructor would
  // reach a vector that is not alive.
  TracingStore store{[this](std::string_view l) { lines.emplace_back(l); }};
  std::vector<std::string> lines;
};

// offset counts bytes, and the four bytes from there must lie inside the object. memcpy reads them
// whatever the object's type, which a cast pointer may not do.
uint32_t Word(const void* base, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(base) + offset, 4);
  return w;
}

// The record's bytes back out of an update line.
std::vector<uint8_t> RecordOf(const std::string& line) {
  // The 10 skips the key, its colon and the opening quote. The line must hold a record: without
  // one, npos + 10 wraps round to 9.
  const size_t start = line.find("\"record\":\"") + 10;
  const size_t end = line.find('"', start);
  std::vector<uint8_t> bytes;
  for (size_t i = start; i + 1 < end; i += 2)
    bytes.push_back(
        static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST_F(TracingStoreTest, IdentitiesAndPlainLines) {
  category_info root, cat;
  item_info item;
  std::memset(&root, 0xee, sizeof root);  // the root is filled whole
  std::memset(&cat, 0, sizeof cat);
  std::memset(&item, 0, sizeof item);
  EXPECT_EQ(store.get_root_info(&root), 0);
  store.delete_content(root.id);
  store.add_category_to_category(1, &cat);
  store.add_item_to_category(cat.id, &item);
  // The same struct goes in twice and still gets a new identity. Items count 1, 2 on their own,
  // while the category took 2 after the root's 1.
  store.add_item_to_category(cat.id, &item);
  store.create_default_content();
  store.flush_to_disk();
  store.uninit();
  EXPECT_THAT(
      lines,
      ElementsAre(R"({"op":"get_root_info","result":0})",
                  R"({"op":"delete_content","id":1})",
                  R"({"op":"add_category_to_category","parent":1,"id":2})",
                  R"({"op":"add_item_to_category","category":2,"item":1})",
                  R"({"op":"add_item_to_category","category":2,"item":2})",
                  R"({"op":"create_default_content"})",
                  R"({"op":"flush_to_disk"})", R"({"op":"uninit"})"));
  EXPECT_EQ(root.id, 1u);
  // k = 1 reads bytes 4 to 7 and expects 17 in the root and 33 in the category; k = 6 expects 22
  // and 38. The item below is checked from k = 0, so its first word must be 32.
  for (uint32_t k = 1; k <= 6; ++k) {
    EXPECT_EQ(Word(&root, 4 * k), 16 + k);
    EXPECT_EQ(Word(&cat, 4 * k), 32 + k);
  }
  EXPECT_EQ(root.display_name_length, 0u);
  EXPECT_EQ(root.system_flag, 0);
  for (uint32_t k = 0; k <= 6; ++k) EXPECT_EQ(Word(&item, 4 * k), 32 + k);
  EXPECT_EQ(TracingStore::ResultLine(-1), R"({"result":-1})");
}

// The length counts the bytes passed in, not the characters written: the third case sends 6 bytes,
// of which C7, E0, 7F and 1F each become a six-character escape.
TEST_F(TracingStoreTest, LocationEscaping) {
  struct Case {
    std::string location;
    const char* expected;
  } cases[] = {
      {"history.db", R"({"op":"init","location":"history.db","length":10})"},
      {"a\"b\\c", R"({"op":"init","location":"a\"b\\c","length":5})"},
      {"\xC7\xE0 \x7f\x1f~",
       R"({"op":"init","location":"\u00c7\u00e0 \u007f\u001f~","length":6})"},
      {"", R"({"op":"init","location":"","length":0})"},
  };
  for (const Case& c : cases) {
    lines.clear();
    store.init(c.location.c_str(), static_cast<uint32_t>(c.location.size()));
    EXPECT_THAT(lines, ElementsAre(c.expected)) << c.location;
  }
}

TEST_F(TracingStoreTest, RecordsInHexWithPasswordMasked) {
  item_info item;
  std::memset(&item, 0, sizeof item);
  CopyCountedText(&item.password_length, item.password, "s3cret");
  CopyCountedText(&item.user_name_length, item.user_name, "bob");
  item.file_size = 0x0102030405060708ull;
  store.update_item_info(&item);
  item.password_length = 4000;  // a length beyond the array masks the array
  store.update_item_info(&item);
  category_info cat;
  std::memset(&cat, 0, sizeof cat);
  cat.system_flag = 1;
  store.update_category_info(&cat);

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(R"({"op":"update_item_info","record":")", 0), 0u);
  // Hex digits must be lower case. The whole line can be searched because its keys hold no
  // capitals.
  EXPECT_EQ(lines[0].find_first_of("ABCDEF"), std::string::npos);
  std::vector<uint8_t> sent = RecordOf(lines[0]);
  ASSERT_EQ(sent.size(), sizeof item);
  std::vector<uint8_t> expected(sizeof item);
  // The struct still has the 4000 set for the second line; the first was written with 6, the
  // length of "s3cret". Only those 6 bytes are masked, and the rest of the array must come through
  // unchanged.
  item.password_length = 6;
  std::memcpy(expected.data(), &item, sizeof item);
  std::memset(expected.data() + offsetof(item_info, password), 0x2a, 6);
  EXPECT_EQ(sent, expected);

  sent = RecordOf(lines[1]);
  ASSERT_EQ(sent.size(), sizeof item);
  for (size_t i = 0; i < sizeof item.password; ++i)
    EXPECT_EQ(sent[offsetof(item_info, password) + i], 0x2a);
  // A field outside the array keeps its zero, so the mask did not spread to it.
  EXPECT_EQ(sent[offsetof(item_info, needs_login)], 0);

  sent = RecordOf(lines[2]);
  ASSERT_EQ(sent.size(), sizeof cat);
  EXPECT_EQ(std::memcmp(sent.data(), &cat, sizeof cat), 0);
}

TEST_F(TracingStoreTest, MissingFileTransfer) {
  TempDir dir;
  const std::string missing = dir.Path("missing.xml");
  store.WriteResult(RunTransfer(store, missing.c_str(), "db"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], R"({"op":"init","location":"db","length":2})");
  EXPECT_EQ(lines[1], R"({"op":"get_root_info","result":0})");
  EXPECT_EQ(lines[2], R"({"op":"delete_content","id":1})");
  // Only the start is compared, as the record's hex follows.
  EXPECT_EQ(lines[3].rfind(R"({"op":"update_category_info")", 0), 0u);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.end()),
              ElementsAre(R"({"op":"create_default_content"})",
                          R"({"op":"flush_to_disk"})", R"({"op":"uninit"})",
                          R"({"result":0})"));
}

}  // namespace
}  // namespace vantry
