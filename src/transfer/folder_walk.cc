#include "transfer/folder_walk.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/display_name.h"
#include "convert/item_conversion.h"
#include "convert/value_decoding.h"
#include "platform/gbk.h"
#include "platform/packed_record_list.h"
#include "platform/secure_wipe.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

using PathId = CategoryEntryList::PathId;

// One folder whose children are being walked. Only the innermost open
// folder's record is kept whole; the records of the folders above it wait
// packed (the bytes they hold instead of the whole record), so nesting costs
// memory in proportion to what the records really hold.
struct OpenFolder {
  const CXmlNode* next_child;
  PathId path;
  int32_t count;
  size_t parked;  // where this folder's packed record starts while parked
};

}  // namespace

int32_t TransferFolder(HistoryStore& store, std::string_view path,
                       category_info* record, const CXmlDocument& document,
                       const CXmlNode& node) {
  // An explicit stack instead of recursion: each level would otherwise hold
  // a category_info and an item_info (about 14 KB) on the thread's stack.
  std::vector<OpenFolder> open;
  std::vector<uint8_t> parked;
  // The record of the innermost open folder below node (node's own record
  // is the caller's).
  auto inner = std::make_unique<category_info>();
  const std::unique_ptr<uint8_t[]> packBuffer(
      new uint8_t[PackedRecordBound(sizeof(category_info))]);
  auto item = MakeWiped<item_info>();
  // Whether *item is all zero already: after an item kept for the link
  // pass, the list tells which few blocks to clear, so the next item
  // need not zero-fill 12 KB.
  bool itemIsZero = false;
  auto top_record = [&]() { return open.size() == 1 ? record : inner.get(); };

  const PathId base = path.empty() ? CategoryEntryList::kNoPath
                                   : g_categoryEntries.AddPath(
                                         CategoryEntryList::kNoPath, path);

  auto enter = [&](category_info* folder, const CXmlNode& folderNode,
                   PathId parentPath) {
    // The key takes the whole name, even when the record's copy is cut.
    const std::string_view name = folderNode.GetAttribute("name");
    CopyCountedText(&folder->display_name_length, folder->display_name, name);
    MapCategoryDisplayName(
        folder, CountedText(folder->display_name_length, folder->display_name));
    open.push_back(OpenFolder{folderNode.FirstChild(),
                              g_categoryEntries.AddPath(parentPath, name), 1,
                              0});
  };

  enter(record, node, base);
  for (;;) {
    OpenFolder& top = open.back();
    category_info* const folder = top_record();
    const CXmlNode* child = top.next_child;
    if (child == nullptr) {
      store.update_category_info(folder);
      g_categoryEntries.Append(top.path, *folder);
      const int32_t count = top.count;
      open.pop_back();
      if (open.empty()) return count;
      if (open.size() > 1) {
        const size_t at = open.back().parked;
        UnpackRecord(parked.data() + at, parked.size() - at, inner.get(),
                     sizeof(category_info));
        parked.resize(at);
      }
      open.back().count += count;
      continue;
    }
    top.next_child = child->NextSibling();

    const std::string_view tag = child->GetTag();
    if (AsciiNameIEquals(tag, "PATH")) {
      const std::string value = DecodeWrappedValue(child->GetText());
      CopyCountedText(&folder->path_length, folder->path, value);
    } else if (AsciiNameIEquals(tag, "Folder")) {
      const uint32_t parentId = folder->id;
      if (folder == inner.get()) {
        const size_t n =
            PackRecord(inner.get(), sizeof(category_info), packBuffer.get());
        top.parked = parked.size();
        parked.insert(parked.end(), packBuffer.get(), packBuffer.get() + n);
      }
      std::memset(inner.get(), 0, sizeof(category_info));
      store.add_category_to_category(parentId, inner.get());
      enter(inner.get(), *child, top.path);
    } else if (AsciiNameIEquals(tag, "Item")) {
      if (!itemIsZero) std::memset(item.get(), 0, sizeof *item);
      itemIsZero = false;
      store.add_item_to_category(folder->id, item.get());
      const size_t kept = g_itemEntries.size();
      top.count +=
          TransferItem(store, item.get(), document, *child, g_itemEntries);
      // The last entry is the record as it stands: TransferItem appends it
      // after its store call and writes nothing more.
      if (g_itemEntries.size() != kept) {
        g_itemEntries.ZeroAsLast(item.get());
        itemIsZero = true;
      }
    }
  }
}

}  // namespace vantry
