#include "transfer/folder_walk.h"

#include "transfer/collected_lists.h"

namespace vantry {

int32_t TransferFolder(HistoryStore& store, std::string_view path,
                       category_info* record, const CXmlDocument&,
                       const CXmlNode& node) {
  CopyCountedText(&record->display_name_length, record->display_name,
                  node.GetAttribute("name"));
  store.update_category_info(record);
  g_categoryEntries.Append(path, *record);
  return 1;
}

}  // namespace vantry
