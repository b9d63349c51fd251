// The folder walk carried out while the old file's text is scanned, without
// its tree: the same store calls, in the same order and with the same
// records, as TransferFolder on the tree that Parse builds of that text.
#ifndef VANTRY_TRANSFER_STREAMING_WALK_H_
#define VANTRY_TRANSFER_STREAMING_WALK_H_

#include <cstdint>

#include "platform/exclusive_file.h"
#include "store/history_store.h"
#include "store/records.h"

namespace vantry {

// Walks the text of file (read again from its start; nothing held reads
// as empty text) below the root category whose record is root, already
// known to the store; the root's path is empty. Returns the number of
// folders and items walked, the root included. Memory: the open folders
// (the innermost one's record whole, those above it packed), the item
// being read (its child elements' names and texts) and the window of the
// scan, which holds the longest run of text or tag that cannot be cut.
// Throws what the store, the item conversion and memory throw, and
// HeldFileReadError when the file cannot be read again.
int32_t StreamFolders(HistoryStore& store, category_info* root,
                      CHeldFile& file);

}  // namespace vantry

#endif  // VANTRY_TRANSFER_STREAMING_WALK_H_
