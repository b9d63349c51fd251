/*
 * Prints a subtree in pre-order as a single line of text. DumpTree walks the links and writes the
 * braces and spaces between nodes, while AppendHead writes one node's own parts. Both only append
 * to the output, and texts pass through AppendDumpPart, which escapes by the set Terminators
 * picks.
 */
#include "markup/tree_dump.h"

#include <cstring>

namespace vantry {
namespace {

const char* Terminators(DumpPart part) {
  switch (part) {
    case DumpPart::kTag:
      // A bare tag can be ended by the space before a sibling or the parent's closing brace; "#"
      // is escaped so it can't pass for an empty tag.
      return "([\"{} #";
    case DumpPart::kAttributeText:
      return ")";
    case DumpPart::kName:
      return "=,]";
    case DumpPart::kValue:
      return ",]";
    case DumpPart::kText:
      return "\"";
  }
  return "";
}

void AppendHead(std::string* out, const CXmlNode& node) {
  if (node.GetTag().empty()) {
    out->push_back('#');
  } else {
    AppendDumpPart(out, node.GetTag(), DumpPart::kTag);
  }
  if (!node.GetAttributeText().empty()) {
    out->push_back('(');
    AppendDumpPart(out, node.GetAttributeText(), DumpPart::kAttributeText);
    out->push_back(')');
  }
  if (node.GetAttributeCount() > 0) {
    out->push_back('[');
    for (size_t i = 0; i < node.GetAttributeCount(); ++i) {
      if (i > 0) out->push_back(',');
      AppendDumpPart(out, node.GetAttributeAt(i).name, DumpPart::kName);
      out->push_back('=');
      AppendDumpPart(out, node.GetAttributeAt(i).value, DumpPart::kValue);
    }
    out->push_back(']');
  }
  if (!node.GetText().empty()) {
    out->push_back('"');
    AppendDumpPart(out, node.GetText(), DumpPart::kText);
    out->push_back('"');
  }
}

}  // namespace

void AppendDumpPart(std::string* out, std::string_view text, DumpPart part) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* terminators = Terminators(part);
  for (const char c : text) {
    // Plain char may be signed, and a negative value would index kHex out of bounds; byte 0xE9
    // gives 14 and 9, hence \xE9.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || std::strchr(terminators, c) != nullptr) {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\t') {
      out->append("\\t");
    } else if (u < 0x20 || u >= 0x7F) {
      out->append("\\x");
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    } else {
      out->push_back(c);
    }
  }
}

std::string DumpTree(const CXmlNode& top) {
  std::string out;
  const CXmlNode* node = &top;
  for (;;) {
    AppendHead(&out, *node);
    if (node->FirstChild() != nullptr) {
      out.push_back('{');
      node = node->FirstChild();
      continue;
    }
    // Each finished last child closes its parent's brace. Testing for top first keeps the walk off
    // top's own siblings. With children b and c under a, b moves on to c, c climbs to a: a{b c}.
    while (node != &top && node->NextSibling() == nullptr) {
      node = node->Parent();
      out.push_back('}');
    }
    if (node == &top) break;
    out.push_back(' ');
    node = node->NextSibling();
  }
  return out;
}

}  // namespace vantry
