// The read-only node model: lookups by name, the empty document, Reset.
#include "markup/xml_node.h"

#include <gtest/gtest.h>

#include "markup/tree_dump.h"
#include "markup/xml_document.h"

namespace vantry {
namespace {

// GetRoot gives a node even before the first Parse, so callers need no null check on it. An absent
// attribute reads as an empty string, while an absent child is a null pointer.
TEST(XmlNode, NewDocumentHasAnEmptyRoot) {
  CXmlDocument document;
  const CXmlNode* root = document.GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetTag(), "");
  EXPECT_EQ(root->GetText(), "");
  EXPECT_EQ(root->GetAttributeText(), "");
  EXPECT_EQ(root->GetAttribute("name"), "");
  EXPECT_EQ(root->GetAttribute(""), "");
  EXPECT_EQ(root->FirstChild(), nullptr);
  EXPECT_EQ(root->Parent(), nullptr);
  EXPECT_EQ(CXmlNode::FindChild(*root, "Item"), nullptr);
}

TEST(XmlNode, FindChildFoldsAsciiCaseAndTakesTheFirst) {
  CXmlDocument document;
  // The tag text of Item holds no 0x20, so its line break bytes become part of the name.
  document.Parse(
      "<r><url>1</url><URL>2</URL><Item\r\n/><\xB0\x41/><\xB0\x61/>"
      "<leaf/></r>");
  const CXmlNode& root = *document.GetRoot();
  ASSERT_NE(CXmlNode::FindChild(root, "Url"), nullptr);
  EXPECT_EQ(CXmlNode::FindChild(root, "Url")->GetText(), "1");
  EXPECT_EQ(CXmlNode::FindChild(root, "URL")->GetText(), "1");
  // A name with trailing line break bytes is another name.
  EXPECT_EQ(CXmlNode::FindChild(root, "Item"), nullptr);
  // The whole name must match: "ur" is only a prefix of "url".
  EXPECT_EQ(CXmlNode::FindChild(root, "ur"), nullptr);
  // The trail byte of a double-byte character does not fold.
  const CXmlNode* upper = CXmlNode::FindChild(root, "\xB0\x61");
  // The child whose second byte is 0x41 comes first. If that byte folded, the search would stop
  // there and the tag check below would fail.
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->GetTag(), "\xB0\x61");
  const CXmlNode* leaf = CXmlNode::FindChild(root, "LEAF");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(CXmlNode::FindChild(*leaf, "x"), nullptr);
  EXPECT_EQ(leaf->NextSibling(), nullptr);
}

TEST(XmlNode, AttributesCompareExactly) {
  CXmlDocument document;
  document.Parse("<r name=\"a\" Name=\"b\" empty=\"\"/>");
  const CXmlNode& root = *document.GetRoot();
  EXPECT_EQ(root.GetAttribute("name"), "a");
  EXPECT_EQ(root.GetAttribute("Name"), "b");
  EXPECT_EQ(root.GetAttribute("NAME"), "");
  EXPECT_EQ(root.GetAttribute("nam"), "");
  // An empty value reads the same as an absent attribute; only the count of 3 shows that the pair
  // was stored.
  EXPECT_EQ(root.GetAttribute("empty"), "");
  EXPECT_EQ(root.GetAttributeCount(), 3u);
}

// The tag holds 80 pairs but 40 names. A repeated name keeps the place of its first pair and takes
// the later value, so k0 stays at index 0 and reads "1".
TEST(XmlNode, ManyAttributesKeepTheirOrderAndTheLastValue) {
  // Past the few that a linear search serves.
  std::string tag = "<r><e";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      tag += " k" + std::to_string(i) + "=\"" + std::to_string(round) + "\"";
    }
  }
  CXmlDocument document;
  document.Parse(tag + "/></r>");
  const CXmlNode* e = document.GetRoot()->FirstChild();
  ASSERT_EQ(e->GetAttributeCount(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(e->GetAttributeAt(i).name, "k" + std::to_string(i));
    EXPECT_EQ(e->GetAttributeAt(i).value, "1");
  }
}

TEST(XmlNode, ResetEmptiesTheRoot) {
  CXmlDocument document;
  document.Parse("<r a=\"1\">text<c><d/></c></r>");
  // "text" is missing from the dump because the "<" of the closing r tag hands r the empty run
  // after c, replacing it.
  ASSERT_EQ(DumpTree(*document.GetRoot()), "r(a=\"1\")[a=1]{c{d}}");
  document.Reset();
  const CXmlNode* root = document.GetRoot();
  EXPECT_EQ(root->GetTag(), "");
  EXPECT_EQ(root->GetText(), "");
  EXPECT_EQ(root->GetAttributeText(), "");
  EXPECT_EQ(root->GetAttribute("a"), "");
  EXPECT_EQ(root->FirstChild(), nullptr);
  // The root itself still counts as a node.
  EXPECT_EQ(document.GetNodeCount(), 1u);
  // The next parse starts from the root as cursor, with nothing left over.
  document.Parse("<s/><t/>");
  // The emptied root has no name, so s becomes the root; t then finds it named and goes in as its
  // child.
  EXPECT_EQ(DumpTree(*document.GetRoot()), "s{t}");
}

}  // namespace
}  // namespace vantry
