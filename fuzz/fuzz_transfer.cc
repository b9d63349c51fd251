// A whole transfer of any file against the recording store. The process-wide
// lists are emptied after every input, so each input starts from nothing.
// Whatever the file holds, the result is 0 or -1 and the store sees a
// well-formed session: init and get_root_info first, uninit last, at most
// one flush, and every update of an identity the store handed out.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "support/recording_store.h"
#include "transfer/collected_lists.h"
#include "transfer/transfer_sequence.h"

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
  vantry::ClearCollectedLists();
  Check(result == 0 || result == -1, "result neither 0 nor -1");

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
