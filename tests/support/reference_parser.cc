/*
 * Parses markup one character at a time and prints the resulting tree. Characters collect in one
 * buffer outside tags and in another inside them; "<" hands the text to the current node, and ">"
 * has Classify decide whether the tag opens a node, closes one, does both or is skipped. Nodes
 * live in one vector and refer to each other by index, with node 0 as the root. Once the input is
 * used up, Print writes each node in depth-first order.
 */
#include "support/reference_parser.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "markup/text_buffer.h"
#include "markup/tree_dump.h"

namespace vantry {
namespace {

struct Node {
  std::string tag;
  std::string text;
  std::string attributeText;
  std::vector<std::pair<std::string, std::string>> attributes;
  int parent = -1;
  std::vector<int> children;
};

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsWhite(s[b])) ++b;
  while (e > b && IsWhite(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Returns 0 for an opening tag, 1 for a closing one, 2 for one that closes itself and -1 for one
// to skip. tagText gets the tag without its angle brackets and marking slash: "</a>" gives 1 and
// "a", "<br/>" gives 2 and "br".
int Classify(std::string_view buffer, std::string* tagText) {
  tagText->clear();
  if (buffer.empty()) return -1;
  int kind = 0;
  char previous = 'x';
  for (char c : buffer) {
    if (previous == '<') {
      if (c == '!' || c == '?') return -1;
      if (c == '/') {
        kind = 1;
      } else if (c != '<' && c != '>') {
        *tagText += c;
      }
    } else if (previous == '/' && c == '>') {
      kind = 2;
      // The slash was collected as an ordinary character before ">" showed its meaning, so it is
      // taken off again. In "</>" it was never collected, and tagText is empty here.
      if (!tagText->empty()) tagText->erase(tagText->size() - 1);
    } else if (c != '<' && c != '>') {
      *tagText += c;
    }
    previous = c;
  }
  return kind;
}

// A repeated name keeps its first position and takes the last value: a="1" b="2" a="3" ends as
// a=3, b=2.
void Store(Node& node, const std::string& name, const std::string& value) {
  for (auto& pair : node.attributes) {
    if (pair.first == name) {
      pair.second = value;
      return;
    }
  }
  node.attributes.emplace_back(name, value);
}

// The name runs up to "=", and whatever stands between "=" and the next quote is skipped: a=1
// b="2" stores only a with the value 2. A rest without "=" is dropped, and a value without a
// closing quote runs to the end.
void ParseAttributes(Node& node, const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    if (i >= n) return;
    std::string name;
    while (i < n && text[i] != '=') name += text[i++];
    if (i >= n) return;
    ++i;  // "="
    while (i < n && text[i] != '"') ++i;
    if (i >= n) {
      Store(node, Trim(name), "");
      return;
    }
    ++i;  // opening quote
    std::string value;
    while (i < n && text[i] != '"') value += text[i++];
    Store(node, Trim(name), value);
    if (i >= n) return;
    ++i;  // closing quote
  }
}

void Print(const std::vector<Node>& nodes, int index, std::string* out) {
  const Node& node = nodes[index];
  if (node.tag.empty()) {
    *out += '#';
  } else {
    AppendDumpPart(out, node.tag, DumpPart::kTag);
  }
  if (!node.attributeText.empty()) {
    *out += '(';
    AppendDumpPart(out, node.attributeText, DumpPart::kAttributeText);
    *out += ')';
  }
  if (!node.attributes.empty()) {
    *out += '[';
    for (size_t i = 0; i < node.attributes.size(); ++i) {
      if (i > 0) *out += ',';
      AppendDumpPart(out, node.attributes[i].first, DumpPart::kName);
      *out += '=';
      AppendDumpPart(out, node.attributes[i].second, DumpPart::kValue);
    }
    *out += ']';
  }
  if (!node.text.empty()) {
    *out += '"';
    AppendDumpPart(out, node.text, DumpPart::kText);
    *out += '"';
  }
}

}  // namespace

std::string ReferenceParseDump(std::string_view input) {
  const size_t nul = input.find('\0');
  if (nul != std::string_view::npos) input = input.substr(0, nul);

  std::vector<Node> nodes(1);
  int current = 0;
  // Both buffers hold 64 KB inline: on the heap here, so that the oracle
  // can run on small fuzzing threads too.
  auto text = std::make_unique<CTextBuffer>();
  auto tag = std::make_unique<CTextBuffer>();
  bool inTag = false;
  std::string tagText;

  for (const char c : input) {
    if (c == '<') {
      tag->Append("<", 1);
      // Replaces the node's text rather than adding to it, so the run before the last "<" met
      // while the node is current is the one kept. Text after the input's last "<" that is not
      // inside a tag reaches no node.
      nodes[current].text = Trim(text->View());
      text->Empty();
      inTag = true;
    } else if (c == '>') {
      tag->Append(">", 1);
      const int kind = Classify(tag->View(), &tagText);
      tag->Empty();
      if (kind == 0 || kind == 2) {
        std::string name = tagText;
        std::string attributeText;
        // Only a space splits the name from the attributes; a tab or line break before it stays in
        // the name.
        const size_t space = tagText.find(' ');
        if (space != std::string::npos) {
          name = Trim(tagText.substr(0, space));
          attributeText = Trim(tagText.substr(space + 1));
        }
        int target = 0;
        // The first named tag fills the root that already exists. Later ones become children of
        // the current node, even after the root was closed: "<a></a><b/>" makes b a child of a.
        if (!nodes[0].tag.empty()) {
          nodes.emplace_back();
          target = static_cast<int>(nodes.size()) - 1;
          nodes[target].parent = current;
          nodes[current].children.push_back(target);
          current = target;
        }
        nodes[target].tag = name;
        nodes[target].attributeText = attributeText;
        if (space != std::string::npos)
          ParseAttributes(nodes[target], attributeText);
      }
      // The closing tag's name is not compared, so it closes whichever node is current. At the
      // root there is no parent, and a surplus closing tag changes nothing.
      if ((kind == 1 || kind == 2) && nodes[current].parent >= 0) {
        current = nodes[current].parent;
      }
      inTag = false;
    } else {
      (inTag ? tag : text)->Append(&c, 1);
    }
  }

  // Depth first with an explicit stack of (node, next child).
  std::string out;
  std::vector<std::pair<int, size_t>> stack;
  Print(nodes, 0, &out);
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    // Both names refer into the top of the stack, which emplace_back below may move, so next is
    // advanced before the push and neither is used after it.
    auto& [index, next] = stack.back();
    const Node& node = nodes[index];
    if (next < node.children.size()) {
      out += next == 0 ? '{' : ' ';
      const int child = node.children[next++];
      Print(nodes, child, &out);
      stack.emplace_back(child, 0);
    } else {
      if (!node.children.empty()) out += '}';
      stack.pop_back();
    }
  }
  return out;
}

}  // namespace vantry
