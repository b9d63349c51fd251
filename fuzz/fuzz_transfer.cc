// A whole transfer of any file against the recording store. The process-wide
// lists are emptied after every input, so each input starts from nothing.
// Whatever the file holds, the result is 0 or -1 and the store sees a
// well-formed session: init and get_root_info first, uninit last, at most
// one flush, and every update of an identity the store handed out. The
// tree-based transfer of the same file must give the same trace: the same
// result, the same calls with the same records, and the same lists left.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/recording_store.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"
#include "transfer/tree_transfer.h"

namespace {

std::string g_dir;
std::string g_path;

void RemoveInputFile() {
  unlink(g_path.c_str());
  rmdir(g_dir.c_str());
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "transfer: %s\n", what);
    __builtin_trap();
  }
}

void WriteInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  Check(f != nullptr, "cannot write the input file");
  if (size) Check(std::fwrite(data, 1, size, f) == size, "short write");
  Check(std::fclose(f) == 0, "cannot close the input file");
}

// The keys of both lists, in order, as one text.
std::string ListKeys() {
  std::string keys;
  vantry::g_categoryEntries.ForEach(
      [&](std::string_view key, const vantry::category_info&) {
        keys.append(key);
        keys += '\0';
      });
  keys += '\1';
  for (size_t i = 0; i < vantry::g_itemEntries.size(); ++i) {
    keys.append(vantry::g_itemEntries.Key(i));
    keys += '\0';
  }
  return keys;
}

bool SameCalls(const std::vector<vantry::StoreCall>& a,
               const std::vector<vantry::StoreCall>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].op != b[i].op || a[i].arg != b[i].arg ||
        a[i].result_id != b[i].result_id || a[i].location != b[i].location ||
        a[i].record != b[i].record) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/vantry-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) __builtin_trap();
  g_dir = dir;
  g_path = g_dir + "/history.xml";
  std::atexit(RemoveInputFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  WriteInput(data, size);

  vantry::RecordingStore store;
  const int32_t result = vantry::RunTransfer(store, g_path.c_str(), "fuzz");
  const std::string keys = ListKeys();
  vantry::ClearCollectedLists();
  Check(result == 0 || result == -1, "result neither 0 nor -1");

  vantry::RecordingStore treeStore;
  const int32_t treeResult =
      vantry::RunTreeTransfer(treeStore, g_path.c_str(), "fuzz");
  const std::string treeKeys = ListKeys();
  vantry::ClearCollectedLists();
  Check(treeResult == result, "the tree-based transfer's result differs");
  Check(SameCalls(treeStore.calls(), store.calls()),
        "the tree-based transfer's calls differ");
  Check(treeKeys == keys, "the tree-based transfer's lists differ");

  const std::vector<std::string> ops = store.Ops();
  Check(ops.size() >= 3, "fewer than three store calls");
  Check(ops[0] == "init(4)" && ops[1] == "get_root_info", "wrong opening");
  Check(ops.back() == "uninit", "uninit not last");
  Check(result == 0, "a readable file gave -1");

  std::set<uint32_t> categories = {1};
  std::set<uint32_t> items;
  size_t flushes = 0;
  for (const vantry::StoreCall& call : store.calls()) {
    if (call.op == "add_category_to_category") {
      Check(categories.count(call.arg) == 1, "unknown parent category");
      categories.insert(call.result_id);
    } else if (call.op == "add_item_to_category") {
      Check(categories.count(call.arg) == 1, "unknown item category");
      items.insert(call.result_id);
    } else if (call.op == "update_category_info") {
      Check(categories.count(call.category().id) == 1,
            "update of an unknown category");
    } else if (call.op == "update_item_info") {
      uint32_t word;
      std::memcpy(&word, call.item().identity, sizeof word);
      Check(items.count(word / 16) == 1, "update of an unknown item");
    } else if (call.op == "flush_to_disk") {
      ++flushes;
    }
  }
  Check(flushes == 1, "not exactly one flush");
  return 0;
}
