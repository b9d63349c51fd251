// Inputs that would break a recursive or quadratic reader: deep nesting,
// very long runs and tags, files of nothing but brackets.
#include <gtest/gtest.h>

#include <string>

#include "markup/tree_dump.h"
#include "markup/xml_document.h"

namespace vantry {
namespace {

TEST(HugeInput, MillionNestedElements) {
  constexpr size_t kDepth = 1000000;
  std::string input;
  input.reserve(kDepth * 3 + 8);
  for (size_t i = 0; i < kDepth; ++i) input += "<a>";
  input += "x";
  for (size_t i = 0; i < kDepth; ++i) input += "</a>";
  {
    CXmlDocument document;
    document.Parse(input);
    EXPECT_EQ(document.GetNodeCount(), kDepth);
    // Walk down and back up by links.
    const CXmlNode* node = document.GetRoot();
    size_t depth = 1;
    while (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(node->GetText(), "x");
    while (node->Parent() != nullptr) node = node->Parent();
    EXPECT_EQ(node, document.GetRoot());
    const std::string dump = DumpTree(*document.GetRoot());
    EXPECT_EQ(dump.size(), kDepth + 3 + (kDepth - 1) * 2);
    // Destroyed here, a million levels deep.
  }
  // Left open at the end: the tree stays as built, and still goes quietly.
  CXmlDocument open;
  open.Parse(std::string_view(input).substr(0, kDepth * 3));
  EXPECT_EQ(open.GetNodeCount(), kDepth);
}

TEST(HugeInput, HundredMegabyteTextRun) {
  const size_t kRun = 100u << 20;
  std::string input = "<a> ";
  input.append(kRun, 'x');
  input += " </a>";
  CXmlDocument document;
  document.Parse(input);
  ASSERT_EQ(document.GetRoot()->GetText().size(), kRun);
  EXPECT_EQ(document.GetRoot()->GetText().find_first_not_of('x'),
            std::string_view::npos);
}

TEST(HugeInput, SplitTextRunOverManyMegabytes) {
  // Cut by ">" outside tags, so joined into owned storage.
  std::string input = "<r>";
  for (int i = 0; i < 16; ++i) input.append(1 << 20, 'a' + i) += '>';
  input += "</r>";
  CXmlDocument document;
  document.Parse(input);
  const CXmlNode* node = document.GetRoot();
  size_t depth = 0;
  while (node->FirstChild() != nullptr) {
    node = node->FirstChild();
    ++depth;
  }
  EXPECT_EQ(depth, 16u);
  ASSERT_EQ(node->GetText().size(), 16u << 20);
  EXPECT_EQ(node->GetText()[(15u << 20)], 'p');
}

TEST(HugeInput, TenMegabyteTags) {
  const size_t kTag = 10u << 20;
  {
    std::string input = "<r><";
    input.append(kTag, 'n');
    input += "/></r>";
    CXmlDocument document;
    document.Parse(input);
    EXPECT_EQ(document.GetRoot()->FirstChild()->GetTag().size(), kTag);
  }
  {
    // About a million distinct names in one tag.
    std::string input = "<r><e";
    while (input.size() < kTag) {
      input += " k" + std::to_string(input.size()) + "=\"v\"";
    }
    input += "/></r>";
    CXmlDocument document;
    document.Parse(input);
    EXPECT_GT(document.GetRoot()->FirstChild()->GetAttributeCount(), 500000u);
  }
  {
    // The same name a million times, and a tag full of "<".
    std::string input = "<r><e";
    while (input.size() < kTag) input += " k=\"v\"";
    input += "/><";
    input.append(kTag, '<');
    input += "z></r>";
    CXmlDocument document;
    document.Parse(input);
    EXPECT_EQ(
        DumpTree(*document.GetRoot()),
        "r{e(" +
            std::string(document.GetRoot()->FirstChild()->GetAttributeText()) +
            ")[k=v] z}");
  }
}

TEST(HugeInput, OnlyBrackets) {
  const size_t kSize = 50u << 20;
  for (const char c : {'<', '>'}) {
    CXmlDocument document;
    document.Parse(std::string(kSize, c));
    EXPECT_EQ(DumpTree(*document.GetRoot()), "#");
  }
}

TEST(HugeInput, RootTakingElementAfterElement) {
  // Every unnamed element is the root again and adds its pair.
  std::string input;
  for (int i = 0; i < 200000; ++i) {
    input += "< k" + std::to_string(i) + "=\"" + std::to_string(i) + "\">";
  }
  input += "<named last=\"1\"/>";
  CXmlDocument document;
  document.Parse(input);
  const CXmlNode& root = *document.GetRoot();
  EXPECT_EQ(root.GetTag(), "named");
  EXPECT_EQ(root.GetAttributeCount(), 200001u);
  EXPECT_EQ(root.GetAttribute("k199999"), "199999");
  EXPECT_EQ(root.GetAttribute("last"), "1");
}

}  // namespace
}  // namespace vantry
