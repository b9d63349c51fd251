#include "tools/store_tree.h"

#include <cstdlib>

#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/store_reader.h"

namespace vantry {

std::string StoreTree::PathOf(uint32_t id) const {
  std::vector<const TreeCategory*> chain;
  for (auto it = categories.find(id);
       it != categories.end() && chain.size() <= categories.size();
       it = categories.find(it->second.parent))
    chain.push_back(&it->second);
  std::string out;
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    if (c != chain.rbegin()) out += '\\';
    out += (*c)->display_name;
  }
  return out;
}

StoreTree LoadStoreTree(const std::string& path, bool read_only) {
  StoreTree tree;
  StoreVisitor visitor;
  visitor.category = [&tree](uint32_t parent, const category_info& r) {
    TreeCategory& c = tree.categories[r.id];
    c.id = r.id;
    c.parent = parent;
    c.display_name = CountedText(r.display_name_length, r.display_name);
    c.internal_name = CountedText(r.internal_name_length, r.internal_name);
    c.path = CountedText(r.path_length, r.path);
    c.system_flag = r.system_flag;
    if (parent == 0 && tree.root == 0) tree.root = r.id;
  };
  visitor.item = [&tree](uint32_t category, uint32_t linked,
                         const item_info& r) {
    auto it = tree.categories.find(category);
    ++tree.item_count;
    if (linked) ++tree.linked_count;
    TreeItem item;
    item.category = category;
    item.id = static_cast<uint32_t>(r.identity[0]) | r.identity[1] << 8 |
              r.identity[2] << 16 | static_cast<uint32_t>(r.identity[3]) << 24;
    item.linked = linked;
    item.file_name = CountedText(r.file_name_length, r.file_name);
    item.directory = CountedText(r.directory_length, r.directory);
    item.url = CountedText(r.url_length, r.url);
    item.referrer = CountedText(r.referrer_length, r.referrer);
    item.comment = CountedText(r.comment_length, r.comment);
    item.user_name = CountedText(r.user_name_length, r.user_name);
    item.size = r.file_size;
    item.completed = r.completed_bytes;
    item.state = r.task_state;
    item.start_time = r.start_time;
    item.finish_time = r.finish_time;
    if (it == tree.categories.end())
      tree.homeless.push_back(std::move(item));
    else
      it->second.items.push_back(std::move(item));
  };
  ReadStore(path, visitor, Passwords::kLeaveOut, read_only);
  for (auto& [id, c] : tree.categories) {
    auto parent = tree.categories.find(c.parent);
    if (parent != tree.categories.end() && id != c.parent)
      parent->second.children.push_back(id);
  }
  return tree;
}

}  // namespace vantry
