#include "transfer/folder_walk.h"

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/display_name.h"
#include "convert/item_conversion.h"
#include "convert/value_decoding.h"
#include "platform/gbk.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

using PathId = CategoryEntryList::PathId;

// One folder whose children are being walked.
struct OpenFolder {
  category_info* record;
  const CXmlNode* next_child;
  PathId path;
  int32_t count;
};

}  // namespace

int32_t TransferFolder(HistoryStore& store, std::string_view path,
                       category_info* record, const CXmlDocument& document,
                       const CXmlNode& node) {
  // An explicit stack instead of recursion: each level would otherwise hold
  // a category_info and an item_info (about 14 KB) on the thread's stack.
  std::vector<OpenFolder> open;
  std::deque<category_info> records;  // stable addresses for open folders
  auto item = std::make_unique<item_info>();

  const PathId base = path.empty() ? CategoryEntryList::kNoPath
                                   : g_categoryEntries.AddPath(
                                         CategoryEntryList::kNoPath, path);

  auto enter = [&](category_info* folder, const CXmlNode& folderNode,
                   PathId parentPath) {
    // The key takes the whole name, even when the record's copy is cut.
    const std::string_view name = folderNode.GetAttribute("name");
    CopyCountedText(&folder->display_name_length, folder->display_name, name);
    MapCategoryDisplayName(
        folder,
        std::string_view(folder->display_name, folder->display_name_length));
    open.push_back(OpenFolder{folder, folderNode.FirstChild(),
                              g_categoryEntries.AddPath(parentPath, name), 1});
  };

  enter(record, node, base);
  for (;;) {
    OpenFolder& top = open.back();
    const CXmlNode* child = top.next_child;
    if (child == nullptr) {
      store.update_category_info(top.record);
      g_categoryEntries.Append(top.path, *top.record);
      const int32_t count = top.count;
      open.pop_back();
      if (open.empty()) return count;
      records.pop_back();
      open.back().count += count;
      continue;
    }
    top.next_child = child->NextSibling();

    const std::string_view tag = child->GetTag();
    if (MbsIEquals(tag, "PATH")) {
      const std::string value = DecodeWrappedValue(child->GetText());
      CopyCountedText(&top.record->path_length, top.record->path, value);
    } else if (MbsIEquals(tag, "Folder")) {
      if (open.size() > kMaxFolderDepth) {
        throw std::length_error("folders nested too deeply");
      }
      category_info& fresh = records.emplace_back();
      std::memset(&fresh, 0, sizeof fresh);
      store.add_category_to_category(top.record->id, &fresh);
      enter(&fresh, *child, top.path);
    } else if (MbsIEquals(tag, "Item")) {
      std::memset(item.get(), 0, sizeof *item);
      store.add_item_to_category(top.record->id, item.get());
      top.count +=
          TransferItem(store, item.get(), document, *child, g_itemEntries);
    }
  }
}

}  // namespace vantry
