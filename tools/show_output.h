// show's three forms of a store read back as a tree: indented text for the
// terminal, one JSON object, and CSV rows for a spreadsheet. Every item
// appears, also one in a category that is not under the root or that the
// store does not hold. Texts from the store never reach the output raw.
#ifndef VANTRY_TOOLS_SHOW_OUTPUT_H_
#define VANTRY_TOOLS_SHOW_OUTPUT_H_

#include <cstdint>
#include <string>

#include "tools/store_tree.h"

namespace vantry {

// Folders deeper than this are counted, not shown (text and JSON).
constexpr int kMaxShownDepth = 200;

// What the depth cut left out.
struct NotShown {
  uint64_t categories = 0, items = 0;
};

// The tree as text on stdout, then the summary line ("12 folders, 40
// items, 13 linked to a category").
NotShown PrintTreeText(const StoreTree& tree);
// The tree as one JSON object on stdout, with a line end.
NotShown PrintTreeJson(const StoreTree& tree);

enum class CsvCells {
  kGuarded,  // a cell a spreadsheet would run as a formula gets a leading '
  kRaw,      // every cell its text exactly
};
// One row per item on stdout, in category order (id order), after a header
// row; CRLF line ends.
void PrintTreeCsv(const StoreTree& tree, CsvCells cells);

// What a task state is known to mean: "finished" (11), "marked" (12), or
// the old history's state it comes from ("old state 0" for 2); "unknown"
// for a number the transfer never writes.
std::string TaskStateName(int32_t state);

}  // namespace vantry

#endif  // VANTRY_TOOLS_SHOW_OUTPUT_H_
