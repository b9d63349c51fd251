// The streaming transfer beside the tree-based one that it must match: both
// run on the same file against recording stores, and their calls, records
// and collected lists are compared in full.
#ifndef VANTRY_TESTS_TRANSFER_TWO_TRANSFERS_H_
#define VANTRY_TESTS_TRANSFER_TWO_TRANSFERS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "markup/markup_stream.h"
#include "support/recording_store.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "transfer/tree_transfer.h"

namespace vantry {

// One transfer's outcome: result, calls and the lists it left.
struct TransferOutcome {
  int32_t result = 0;
  std::vector<StoreCall> calls;
  std::vector<std::string> categoryKeys;
  std::vector<std::string> itemKeys;
};

inline TransferOutcome RunOne(bool tree, const std::string& path,
                              size_t windowRoom) {
  ClearCollectedLists();
  RecordingStore store;
  CMarkupWindow::SetInitialRoom(windowRoom);
  TransferOutcome out;
  out.result = tree ? RunTreeTransfer(store, path.c_str(), "two")
                    : RunTransfer(store, path.c_str(), "two");
  CMarkupWindow::SetInitialRoom(CMarkupWindow::kInitialRoom);
  out.calls = store.calls();
  g_categoryEntries.ForEach([&](std::string_view key, const category_info&) {
    out.categoryKeys.emplace_back(key);
  });
  for (size_t i = 0; i < g_itemEntries.size(); ++i) {
    out.itemKeys.emplace_back(g_itemEntries.Key(i));
  }
  ClearCollectedLists();
  return out;
}

// Empty when the two are the same; otherwise where they first differ.
inline std::string Difference(const TransferOutcome& tree,
                              const TransferOutcome& stream) {
  if (tree.result != stream.result) {
    return "results " + std::to_string(tree.result) + " and " +
           std::to_string(stream.result);
  }
  const size_t n = std::min(tree.calls.size(), stream.calls.size());
  for (size_t i = 0; i < n; ++i) {
    const StoreCall& a = tree.calls[i];
    const StoreCall& b = stream.calls[i];
    const std::string at = "call " + std::to_string(i) + " (" + a.op + "): ";
    if (a.op != b.op) return at + "the stream calls " + b.op;
    if (a.arg != b.arg || a.result_id != b.result_id) return at + "ids";
    if (a.location != b.location) return at + "location";
    if (a.record != b.record) {
      size_t byte = 0;
      while (byte < a.record.size() && byte < b.record.size() &&
             a.record[byte] == b.record[byte]) {
        ++byte;
      }
      return at + "records differ at byte " + std::to_string(byte);
    }
  }
  if (tree.calls.size() != stream.calls.size()) {
    return "call counts " + std::to_string(tree.calls.size()) + " and " +
           std::to_string(stream.calls.size());
  }
  if (tree.categoryKeys != stream.categoryKeys) return "category keys";
  if (tree.itemKeys != stream.itemKeys) return "item keys";
  return {};
}

// Both transfers of the file at path, the streaming one with each window
// room in turn; empty when every one matches the tree-based transfer.
inline std::string CompareTransfers(const std::string& path,
                                    const std::vector<size_t>& rooms) {
  const TransferOutcome tree = RunOne(true, path, CMarkupWindow::kInitialRoom);
  for (const size_t room : rooms) {
    const std::string d = Difference(tree, RunOne(false, path, room));
    if (!d.empty()) return "window " + std::to_string(room) + ": " + d;
  }
  return {};
}

}  // namespace vantry

#endif  // VANTRY_TESTS_TRANSFER_TWO_TRANSFERS_H_
