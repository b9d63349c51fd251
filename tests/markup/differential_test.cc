// The document's parser against the byte-at-a-time oracle on random and
// mutated inputs: every tree must print the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "markup/tree_dump.h"
#include "markup/xml_document.h"
#include "support/reference_parser.h"
#include "support/temp_file.h"

namespace vantry {
namespace {

std::string Escaped(std::string_view input) {
  std::string out;
  AppendDumpPart(&out, input, DumpPart::kText);
  return out;
}

// Parse, and with `loaded` also Load of the same bytes as a file, which
// gathers the texts and shares repeated tag names as it goes.
void ExpectSameTree(std::string_view input, bool loaded = false) {
  CXmlDocument document;
  document.Parse(input);
  const std::string want = ReferenceParseDump(input);
  ASSERT_EQ(DumpTree(*document.GetRoot()), want)
      << "input: \"" << Escaped(input) << "\"";
  if (!loaded) return;
  TempDir dir;
  ASSERT_EQ(document.Load(dir.Write("h.xml", input).c_str()), 1);
  ASSERT_EQ(DumpTree(*document.GetRoot()), want)
      << "loaded input: \"" << Escaped(input) << "\"";
}

// Markup bytes weighted towards the ones that steer the parser.
const char kAlphabet[] = "<<<>>>//!?== \"\"\r\n\tabAB\xB0\xA1\x81\x5C'";

std::string RandomText(std::mt19937& rng, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(length(rng), ' ');
  for (char& c : s) c = kAlphabet[pick(rng)];
  return s;
}

TEST(Differential, RandomBytes) {
  std::mt19937 rng(20261222);
  for (int i = 0; i < 40000; ++i) {
    ExpectSameTree(RandomText(rng, i % 4 == 0 ? 400 : 60), i % 8 < 2);
    if (HasFatalFailure()) return;
  }
}

TEST(Differential, MutatedHistory) {
  const std::vector<std::string> seeds = {
      "<?xml version=\"1.0\"?>\r\n<Folder name=\"\xC7\xE0\">\r\n"
      "  <Folder name=\"a b\" x=\"1\">\r\n    <PATH>QUFDOlxaWg==</PATH>\r\n"
      "    <Item>\r\n      <URL>QUFodHRwWlo=</URL>\r\n"
      "      <REFEREPAGE/>\r\n    </Item>\r\n  </Folder>\r\n"
      "<!-- a > b --></Folder>\r\n",
      "<a b='1' c=\"2\" d = \"x=y\"><b/><c /><d></d></a>",
      "<r>x>y<z<w>t</z></r></r></r>",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> op(0, 3);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[i % seeds.size()];
    const int edits = 1 + i % 4;
    for (int e = 0; e < edits && !s.empty(); ++e) {
      std::uniform_int_distribution<size_t> at(0, s.size() - 1);
      const size_t pos = at(rng);
      switch (op(rng)) {
        case 0:
          s.insert(s.begin() + pos, kAlphabet[pick(rng)]);
          break;
        case 1:
          s.erase(pos, 1);
          break;
        case 2:
          s[pos] = kAlphabet[pick(rng)];
          break;
        default: {
          const size_t count = std::min<size_t>(8, s.size() - pos);
          s.insert(at(rng) % s.size(), s.substr(pos, count));
        }
      }
    }
    ExpectSameTree(s, i % 4 == 0);
    if (HasFatalFailure()) return;
  }
}

// Runs and tags past the buffers' inline storage, whole and split by ">"
// outside tags or by "<" inside them.
TEST(Differential, LongRuns) {
  const std::string run(70000, 'x');
  const std::string spaced = "  " + std::string(40000, 'y') + "  ";
  const std::string inputs[] = {
      "<r>" + run + "</r>",
      "<r>" + run + ">" + spaced + ">" + run + "</r>",
      "<r><" + run + " a=\"" + run + "\"/>" + spaced + "</r>",
      "<r><" + run + "<" + run + " k=\"v\"></r>",
      "<r " + spaced + "=\"" + run + "\">" + run,
      run + "<a/>",
  };
  for (const std::string& input : inputs) {
    ExpectSameTree(input, true);
    if (HasFatalFailure()) return;
  }
}

// Trees many times larger than their text outgrow the room reserved behind
// it, so the block moves while tags, pairs, cut runs and joined tags are
// half made.
TEST(Differential, DenseTreesThatMoveTheBlock) {
  std::string pieces = "<r>";
  std::string siblings = "<r>";
  for (int i = 0; i < 5000; ++i) {
    pieces += "<a k=\"v\" j=\"w\">t>u<b<c x=\"1\"/> y >";
    siblings += "<a k=\"v\"/>x>y</a><b<c/>";
  }
  std::mt19937 rng(14);
  const std::string inputs[] = {
      pieces,
      siblings,
      "<r>" + RandomText(rng, 300000),
      "<r q=\"1\">" + std::string(100000, '>'),
  };
  for (const std::string& input : inputs) {
    ExpectSameTree(input, true);
    if (HasFatalFailure()) return;
  }
}

// A file of many megabytes, so that Load gives pages back while it parses:
// repeated names, attributes, cut runs and joined tags on every line.
TEST(Differential, LoadOfAFileThatOutgrowsTheReleaseStep) {
  std::string input = "<h n=\"1\">";
  for (int i = 0; input.size() < (size_t{12} << 20); ++i) {
    input += "<Item><URL>QUFodHRw</URL><CAT> x </CAT><a k=\"v\">t>u</a>";
    input += i % 3 ? "<b<c/>" : "<URL/><Url>y</Url>";
    input += "</Item>\r\n";
  }
  ExpectSameTree(input, true);
}

}  // namespace
}  // namespace vantry
