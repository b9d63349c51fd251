// The markup rules as a plain byte-at-a-time machine over two CTextBuffers,
// written straight from the rules and slow on purpose: the oracle that the
// document's parser is compared with by the differential tests and fuzzers.
#ifndef VANTRY_TESTS_SUPPORT_REFERENCE_PARSER_H_
#define VANTRY_TESTS_SUPPORT_REFERENCE_PARSER_H_

#include <string>
#include <string_view>

namespace vantry {

// The tree of text (taken up to its first NUL) printed as DumpTree prints a
// CXmlDocument's root.
std::string ReferenceParseDump(std::string_view text);

}  // namespace vantry

#endif  // VANTRY_TESTS_SUPPORT_REFERENCE_PARSER_H_
