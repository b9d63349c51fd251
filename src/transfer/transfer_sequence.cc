#include "transfer/transfer_sequence.h"

#include "platform/exclusive_file.h"
#include "transfer/streaming_walk.h"
#include "transfer/transfer_steps.h"

namespace vantry {
namespace {

// Read through once and held until the transfer ends; the walk reads it
// again as it goes.
struct HeldFileSource {
  bool Open(const char* path) {
    return file.Open(path) != FileReadStatus::kFailed;
  }
  int32_t Walk(HistoryStore& store, category_info* root) {
    return StreamFolders(store, root, file);
  }

  CHeldFile file;
};

}  // namespace

int32_t RunTransfer(HistoryStore& store, const char* oldFilePath,
                    const char* storeLocation) {
  return RunTransferSteps<HeldFileSource>(store, oldFilePath, storeLocation);
}

}  // namespace vantry
