// A store read back as a tree of categories and items, with only what the
// tool shows (never a password): for show.
#ifndef VANTRY_TOOLS_STORE_TREE_H_
#define VANTRY_TOOLS_STORE_TREE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantry {

// Texts are the store's GBK bytes, up to their length.
struct TreeItem {
  uint32_t id = 0;
  uint32_t category = 0;  // the category it was made in
  uint32_t linked = 0;    // category its reference names; 0 for none
  std::string file_name, directory, url, referrer, comment, user_name;
  uint64_t size = 0;
  uint64_t completed = 0;
  int32_t state = 0;
  double start_time = 0, finish_time = 0;  // OLE dates; 0 for none
};

struct TreeCategory {
  uint32_t id = 0;
  uint32_t parent = 0;  // 0 for the root
  std::string display_name, internal_name, path;
  int32_t system_flag = 0;
  std::vector<uint32_t> children;  // in id order
  std::vector<TreeItem> items;     // in id order
};

struct StoreTree {
  std::map<uint32_t, TreeCategory> categories;
  uint32_t root = 0;
  // Items whose category the store does not hold (a damaged or crafted
  // store), in id order.
  std::vector<TreeItem> homeless;
  size_t item_count = 0;  // every item, the homeless ones too
  size_t linked_count = 0;

  // Display names from the root down joined by "\", as an item's CAT names
  // a folder (GBK).
  std::string PathOf(uint32_t id) const;
};

// Reads the store at path without changing it; throws StoreError when it is
// missing or not a history store. read_only opens the file read-only, for a
// store on media that cannot be written (the store's usual connection needs
// to write its log files beside it) or whose files the store refuses.
StoreTree LoadStoreTree(const std::string& path, bool read_only = false);

}  // namespace vantry

#endif  // VANTRY_TOOLS_STORE_TREE_H_
