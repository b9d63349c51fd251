// A compact, unambiguous print of a markup tree, for tests and tools:
//   tag(attribute text)[name=value,...]"text"{child child ...}
// Each part but the tag is left out when empty; an empty tag prints "#".
#ifndef VANTRY_MARKUP_TREE_DUMP_H_
#define VANTRY_MARKUP_TREE_DUMP_H_

#include <string>
#include <string_view>

#include "markup/xml_node.h"

namespace vantry {

// The parts of a node in the print; each escapes what would end it.
enum class DumpPart { kTag, kAttributeText, kName, kValue, kText };

// Appends text as the given part: a backslash before "\" and before the
// bytes that end the part, \r \n \t for those controls, \xHH for other
// bytes below 0x20 or from 0x7F.
void AppendDumpPart(std::string* out, std::string_view text, DumpPart part);

// The print of node and its subtree. Walks by parent and sibling links,
// so depth costs no stack.
std::string DumpTree(const CXmlNode& node);

}  // namespace vantry

#endif  // VANTRY_MARKUP_TREE_DUMP_H_
