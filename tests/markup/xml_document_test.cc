// The parser's rules, one table of inputs and the trees they give.
#include "markup/xml_document.h"

#include <gtest/gtest.h>

#include <string>

#include "markup/tree_dump.h"
#include "support/reference_parser.h"

namespace vantry {
namespace {

struct ParseCase {
  const char* input;
  const char* dump;
};

std::string Parsed(std::string_view input) {
  CXmlDocument document;
  EXPECT_EQ(document.Parse(input), 1);
  return DumpTree(*document.GetRoot());
}

TEST(XmlDocumentParse, Table) {
  const ParseCase cases[] = {
      // Nothing to build.
      {"", "#"},
      {"   \r\n", "#"},
      {"<?xml version=\"1.0\"?>", "#"},
      {"<?xml version=\"1.0\"?>\r\n<Folder name=\"a\">",
       "Folder(name=\"a\")[name=a]"},
      {"<!DOCTYPE x><a/>", "a"},
      // Each "<" hands the current element the text since the last tag.
      {"<a>x<!--c--></a>", "a"},
      {"<a><!--c-->x</a>", "a\"x\""},
      {"<a><b>x</b>y</a>", "a\"y\"{b\"x\"}"},
      {"<a>x<b/></a>", "a{b}"},
      {"<a>  x  y  </a>", "a\"x  y\""},
      {"<a>\t\v\f\r\n x\t\v\f\r\n </a>", "a\"x\""},
      {"hello<a>world</a>", "a\"world\""},
      {"hello<a/>", "a\"hello\""},
      {"<a>x</a>tail", "a\"x\""},
      {"<a>&lt;</a>", "a\"&lt;\""},
      // Closing tags close whatever is current.
      {"<a><b></a></b>", "a{b}"},
      {"<a></a></a></a><b/>", "a{b}"},
      {"<a><b><c>t", "a{b{c}}"},
      {"<a></ whatever ><b/>", "a{b}"},
      // Self-closing forms.
      {"<a/>", "a"},
      {"<a />", "a"},
      {"<r><a/><b /></r>", "r{a b}"},
      {"<r><a/ ><b>", "r{a/{b}}"},
      {"<r></>", "r{#}"},
      {"<r><//>", "r{#}"},
      {"<r></a/><b/>", "r{a b}"},
      // The name is the whole tag text when it holds no 0x20.
      {"<r><Item\r\n></Item\r\n></r>", "r{Item\\r\\n}"},
      {"<a\tb=\"1\">", "a\\tb=\\\"1\\\""},
      {"<a\r\n b=\"1\">", "a(b=\"1\")[b=1]"},
      {"<a  b=\"1\"  >", "a(b=\"1\")[b=1]"},
      // Attributes.
      {"<a b=\"1\" c = \"x y\" b=\"2\">",
       "a(b=\"1\" c = \"x y\" b=\"2\")[b=2,c=x y]"},
      {"<a b='1'>", "a(b='1')[b=]"},
      {"<a b=1 c=\"2\">", "a(b=1 c=\"2\")[b=2]"},
      {"<a b=\"1\" c>", "a(b=\"1\" c)[b=1]"},
      {"<a =\"v\">", "a(=\"v\")[=v]"},
      {"<a b=\" x=y \">", "a(b=\" x=y \")[b= x=y ]"},
      {"<a b=\"unclosed>", "a(b=\"unclosed)[b=unclosed]"},
      {"<a B=\"1\" b=\"2\">", "a(B=\"1\" b=\"2\")[B=1,b=2]"},
      // A ">" inside a value ends the tag; the rest is text, and the final
      // ">" opens an unnamed element.
      {"<a b=\"1>2\">", "a(b=\"1)[b=1]{#}"},
      {"<r><a b=\"1>2\"></a></r>", "r{a(b=\"1)[b=1]{#\"2\\\"\"}}"},
      // A ">" outside a tag opens an unnamed child, and the run of text
      // goes on behind it.
      {"<r>x>y</r>", "r{#\"xy\"}"},
      {"<r>>", "r{#}"},
      {"<r> x > > y </r>", "r{#{#\"x   y\"}}"},
      {">>>", "#"},
      // A comment that holds ">" ends there.
      {"<a><!-- x > y --></a>", "a{#\"y --\"}"},
      {"<!-- x > y --><a/>", "a\"y --\""},
      {"<r><![CDATA[<b>]]></r>", "r{#\"]]\"}"},
      // A "<" inside a tag: dropped from the tag text, and it hands the
      // current element an empty text.
      {"<a<b>", "ab"},
      {"<r>t<a<b>", "r{ab}"},
      {"<r><a<!b>", "r"},
      {"<r><a</b>x</r>", "r\"x\""},
      {"<r><ab</>", "r{a}"},
      {"<r>t<a<b", "r"},
      // Unfinished tags add nothing.
      {"<a><Item", "a"},
      {"<", "#"},
      {"<<<", "#"},
      // The root takes elements as long as its name is empty; their pairs
      // add to those it has.
      {"< x=\"1\"><r y=\"2\" x=\"3\">", "r(y=\"2\" x=\"3\")[x=3,y=2]"},
      {"< x=\"1\">>", "#[x=1]"},
      {"</><r/><s/>", "r{s}"},
      {"<r></r><s/>", "r{s}"},
      // Bytes are bytes: GBK text passes untouched.
      {"<Folder name=\"\xC7\xE0\xBA\xCC\">\xD2\xD1</Folder>",
       "Folder(name=\"\\xC7\\xE0\\xBA\\xCC\")[name=\\xC7\\xE0\\xBA\\xCC]"
       "\"\\xD2\\xD1\""},
      {"<\xB0\xA0 \xB0=\"\xB0\">", "\\xB0\\xA0(\\xB0=\"\\xB0\")[\\xB0=\\xB0]"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Parsed(c.input), c.dump);
    // The oracle of the differential tests must agree with the table too.
    EXPECT_EQ(ReferenceParseDump(c.input), c.dump);
  }
}

TEST(XmlDocumentParse, StopsAtNul) {
  const std::string input("<a>x</a>\0<b/>", 13);
  EXPECT_EQ(Parsed(input), "a\"x\"");
  EXPECT_EQ(Parsed(std::string("<a>x\0</a>", 9)), "a");
  // A NUL at every place of a longer text, whole 16-byte blocks included:
  // the text counts up to it and no further.
  const std::string text =
      "<Folder name=\"abc\"><Item><URL>QUF4Wlo=</URL></Item></Folder>";
  for (size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    std::string cut = text;
    cut.insert(at, 1, '\0');
    cut += "<b/>";
    EXPECT_EQ(Parsed(cut), Parsed(text.substr(0, at)));
  }
}

TEST(XmlDocumentParse, HistoryFile) {
  const char* file =
      "<Folder name=\"\xC7\xE0\xBA\xCC\">\r\n"
      "  <Folder name=\"\xD2\xD1\xCF\xC2\xD4\xD8\">\r\n"
      "    <PATH>QUFDOlxkb3duXFpa</PATH>\r\n"
      "    <Item>\r\n"
      "      <FILEPATH>QUFDOlxkb3duXGEuemlwWlo=</FILEPATH>\r\n"
      "      <TASKSTATE>QUEyWlo=</TASKSTATE>\r\n"
      "    </Item>\r\n"
      "  </Folder>\r\n"
      "</Folder>\r\n";
  CXmlDocument document;
  ASSERT_EQ(document.Parse(file), 1);
  const CXmlNode* root = document.GetRoot();
  EXPECT_EQ(root->GetAttribute("name"), "\xC7\xE0\xBA\xCC");
  const CXmlNode* folder = CXmlNode::FindChild(*root, "folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->Parent(), root);
  EXPECT_EQ(CXmlNode::FindChild(*folder, "PATH")->GetText(),
            "QUFDOlxkb3duXFpa");
  const CXmlNode* item = CXmlNode::FindChild(*folder, "ITEM");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetText(), "");
  EXPECT_EQ(CXmlNode::FindChild(*item, "TaskState")->GetText(), "QUEyWlo=");
  EXPECT_EQ(document.GetNodeCount(), 6u);
}

TEST(XmlDocumentParse, SecondParseReplacesTheTree) {
  CXmlDocument document;
  document.Parse("<r a=\"1\"><b/></r>");
  document.Parse("<s/>");
  EXPECT_EQ(DumpTree(*document.GetRoot()), "s");
  // Text that views the document's own tree is copied before the reset
  // frees it (the sanitizer build sees the difference).
  document.Parse("<r a=\"b=&quot;x y\"/>");
  const std::string_view own = document.GetRoot()->GetAttributeText();
  const std::string copy(own);
  document.Parse(own);
  EXPECT_EQ(DumpTree(*document.GetRoot()), Parsed(copy));
}

}  // namespace
}  // namespace vantry
