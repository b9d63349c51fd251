// Any bytes through the markup parser: build the tree, visit every node by
// parent and sibling links, read every tag, text and attribute (each one
// looked up again by name), compare the print of the tree with that of the
// byte-at-a-time reference machine, then destroy the document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "markup/tree_dump.h"
#include "markup/xml_document.h"
#include "markup/xml_node.h"
#include "support/reference_parser.h"

namespace {

// Folds every byte it is shown into a sum, so the sanitizers see each read.
volatile unsigned g_sink;

void Touch(std::string_view s) {
  unsigned sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  g_sink = g_sink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vantry::CXmlNode;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vantry::CXmlDocument document;
  if (document.Parse(text) != 1) __builtin_trap();

  size_t visited = 0;
  const CXmlNode* root = document.GetRoot();
  const CXmlNode* node = root;
  while (node != nullptr) {
    ++visited;
    Touch(node->GetTag());
    Touch(node->GetText());
    Touch(node->GetAttributeText());
    for (size_t i = 0; i < node->GetAttributeCount(); ++i) {
      const vantry::XmlAttribute& a = node->GetAttributeAt(i);
      Touch(a.name);
      Touch(a.value);
      // Names are unique: the lookup finds this very value.
      if (node->GetAttribute(a.name) != a.value) __builtin_trap();
    }
    if (node->FirstChild() != nullptr) {
      const CXmlNode* found =
          CXmlNode::FindChild(*node, node->FirstChild()->GetTag());
      if (found == nullptr) __builtin_trap();
    }
    // Pre-order without a stack: down, else along, else up and along.
    if (node->FirstChild() != nullptr) {
      if (node->FirstChild()->Parent() != node) __builtin_trap();
      node = node->FirstChild();
      continue;
    }
    while (node != nullptr && node != root && node->NextSibling() == nullptr) {
      node = node->Parent();
    }
    node = (node == nullptr || node == root) ? nullptr : node->NextSibling();
  }
  if (visited != document.GetNodeCount()) __builtin_trap();

  // The reference machine is slow on purpose; long inputs add little.
  if (size <= 65536) {
    const std::string got = vantry::DumpTree(*root);
    const std::string want = vantry::ReferenceParseDump(text);
    if (got != want) {
      std::fprintf(stderr, "parser:    %s\nreference: %s\n", got.c_str(),
                   want.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
