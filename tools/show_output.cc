/*
 * Writes a loaded store tree to stdout as text, JSON or CSV. Text and JSON descend recursively
 * from the root, then go through the categories in id order for those not reached, and end with
 * the items that have no category. Both share one TreeWalk per run, which remembers the categories
 * already dealt with, so that circles end and nothing is shown twice. CSV needs no walk: it goes
 * straight through the category map, so depth and parentage do not matter to it.
 */
#include "tools/show_output.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "tools/cli.h"
#include "tools/text_output.h"

namespace vantry {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Converts before escaping, so Printable sees UTF-8 and not GBK bytes. Callers use c_str() on the
// result inside the printf call, where the temporary string lives until the call ends.
std::string Shown(const std::string& gbk) { return Printable(GbkToUtf8(gbk)); }

// Text and JSON show each category once, those under the root first, then
// the others (a damaged or crafted store's parents may be missing or run in
// a circle), each as the top of what lies below it.
class TreeWalk {
 public:
  // Keeps a reference, so the tree must outlive the walk.
  explicit TreeWalk(const StoreTree& tree) : m_tree(tree) {}

  // True the first time for id: it is to be shown now.
  bool Take(uint32_t id) { return m_seen.insert(id).second; }
  // Only asks; unlike Take it leaves the category free to be shown later.
  bool Seen(uint32_t id) const { return m_seen.count(id) > 0; }

  // Counts what lies below id that is not shown yet, and takes it.
  NotShown Below(uint32_t id) {
    // Uses a stack of its own instead of recursion, because what lies below the cut can be of any
    // depth. The category id itself is not counted.
    NotShown below;
    std::vector<uint32_t> stack(m_tree.categories.at(id).children);
    while (!stack.empty()) {
      const uint32_t next = stack.back();
      stack.pop_back();
      // Ends circles and counts a category once however often it is listed. With children 6 and 7,
      // where 7 also lists 6, the stack gives 7, 6 and 6 again; the last is skipped and the count
      // is 2.
      if (!Take(next)) continue;
      const TreeCategory& c = m_tree.categories.at(next);
      ++below.categories;
      below.items += c.items.size();
      stack.insert(stack.end(), c.children.begin(), c.children.end());
    }
    return below;
  }

  // Where the depth cut leaves out what lies below id: counts it into the
  // total and gives it for the cut's line.
  NotShown Cut(uint32_t id) {
    // Below also marks these categories as seen. Otherwise the later pass over unseen categories
    // would print them as if they were not under the root.
    const NotShown below = Below(id);
    m_not_shown.categories += below.categories;
    m_not_shown.items += below.items;
    return below;
  }
  const NotShown& not_shown() const { return m_not_shown; }

 private:
  const StoreTree& m_tree;
  std::set<uint32_t> m_seen;
  // The sum over all cuts of one run, which the printers return for the command's warning.
  NotShown m_not_shown;
};

// The items whose category the store does not hold, by the id they name.
std::map<uint32_t, std::vector<const TreeItem*>> Homeless(
    const StoreTree& tree) {
  // The pointers lead into tree.homeless and hold only while that vector is unchanged. The map
  // puts the missing ids in ascending order, and items of one id keep their order.
  std::map<uint32_t, std::vector<const TreeItem*>> by_category;
  for (const TreeItem& item : tree.homeless)
    by_category[item.category].push_back(&item);
  return by_category;
}

void PrintItemText(const StoreTree& tree, const TreeItem& item,
                   const std::string& indent) {
  // Directory and file name are joined as stored, with no separator added.
  std::printf("%s  - %s  %" PRIu64 " bytes  state %d (%s)", indent.c_str(),
              Shown(item.directory + item.file_name).c_str(), item.size,
              item.state, TaskStateName(item.state).c_str());
  if (!item.url.empty()) std::printf("  %s", Shown(item.url).c_str());
  // A linked id of 0 means no link.
  if (item.linked)
    std::printf("  -> %s", Shown(tree.PathOf(item.linked)).c_str());
  std::printf("\n");
}

void PrintText(const StoreTree& tree, TreeWalk& walk, uint32_t id, int depth) {
  // The loop over the children does not look at Seen, so this return is what stops a circle: with
  // A above B and B above A, the second visit to A prints nothing.
  if (!walk.Take(id)) return;
  const TreeCategory& c = tree.categories.at(id);
  const std::string indent(2 * depth, ' ');
  std::printf(
      "%s%s", indent.c_str(),
      c.display_name.empty() ? "(no name)" : Shown(c.display_name).c_str());
  if (!c.internal_name.empty())
    std::printf("  [%s]", Shown(c.internal_name).c_str());
  if (c.system_flag) std::printf("  system");
  if (!c.path.empty()) std::printf("  path %s", Shown(c.path).c_str());
  std::printf("\n");
  for (const TreeItem& item : c.items) PrintItemText(tree, item, indent);
  // A category at the limit still shows its own line and items; only its children are cut. This
  // also bounds the recursion, to depths 0 through 200 from the root.
  if (depth >= kMaxShownDepth && !c.children.empty()) {
    const NotShown below = walk.Cut(id);
    // Zero when all the children were already shown elsewhere; then there is nothing to report.
    if (below.categories)
      std::printf("%s  ... %s and %s below, not shown\n", indent.c_str(),
                  Counted(below.categories, "folder", "folders").c_str(),
                  Counted(below.items, "item", "items").c_str());
    return;
  }
  for (uint32_t child : c.children) PrintText(tree, walk, child, depth + 1);
}

// "name":"text" and, when the text holds bytes that are not GBK,
// ,"name_bytes":"Base64 of its bytes".
std::string JsonText(const char* name, const std::string& gbk) {
  // The name goes in unescaped, so it must be a plain key. The result has no comma before or after
  // it; the caller's format supplies those.
  bool invalid = false;
  const std::string utf8 = GbkToUtf8(gbk, kReplacement, &invalid);
  std::string out = std::string("\"") + name + "\":" + JsonString(utf8);
  // The replacement character loses the original bytes, so they are kept here in full.
  if (invalid)
    out += std::string(",\"") + name + "_bytes\":\"" + Base64(gbk) + "\"";
  return out;
}

// Gives a complete JSON value, quotes included, or null where DateText has no text for the date;
// the caller must not quote it again.
std::string JsonDate(double ole) {
  const std::string text = DateText(ole);
  return text.empty() ? "null" : JsonString(text);
}

// One item's object; a homeless one also names the category it lacks.
void PrintItemJson(const StoreTree& tree, const TreeItem& item, bool homeless) {
  // JsonText brings its own key while JsonDate gives just the value, so the format spells out the
  // keys of the dates only. Arguments must stay in the order of the format.
  std::printf("{\"id\":%u,%s,%s,\"size\":%" PRIu64 ",\"completed\":%" PRIu64
              ",\"state\":%d,%s,%s,%s,%s,"
              "\"start_time\":%s,\"finish_time\":%s,",
              item.id, JsonText("file_name", item.file_name).c_str(),
              JsonText("directory", item.directory).c_str(), item.size,
              item.completed, item.state, JsonText("url", item.url).c_str(),
              JsonText("referrer", item.referrer).c_str(),
              JsonText("comment", item.comment).c_str(),
              JsonText("user_name", item.user_name).c_str(),
              JsonDate(item.start_time).c_str(),
              JsonDate(item.finish_time).c_str());
  // The key is written either way, so a reader finds it in each item.
  if (item.linked)
    std::printf("%s", JsonText("linked", tree.PathOf(item.linked)).c_str());
  else
    std::printf("\"linked\":null");
  if (homeless) std::printf(",\"missing_category\":%u", item.category);
  std::printf("}");
}

void PrintJson(const StoreTree& tree, TreeWalk& walk, uint32_t id, int depth) {
  // Take's answer is not used: callers must check Seen first, because by now the comma before this
  // object is already out.
  walk.Take(id);
  const TreeCategory& c = tree.categories.at(id);
  std::printf("{\"id\":%u,%s,%s,%s,\"system\":%s,\"items\":[", c.id,
              JsonText("display_name", c.display_name).c_str(),
              JsonText("internal_name", c.internal_name).c_str(),
              JsonText("path", c.path).c_str(),
              c.system_flag ? "true" : "false");
  for (size_t i = 0; i < c.items.size(); ++i) {
    if (i) std::printf(",");
    PrintItemJson(tree, c.items[i], false);
  }
  std::printf("],\"categories\":[");
  // Closes the categories array empty and adds the counts, as in
  // "categories":[],"not_shown":{"folders":3,"items":7}. Unlike the text form, this is written
  // even when both counts are 0.
  if (depth >= kMaxShownDepth && !c.children.empty()) {
    const NotShown below = walk.Cut(id);
    std::printf("],\"not_shown\":{\"folders\":%" PRIu64 ",\"items\":%" PRIu64
                "}}",
                below.categories, below.items);
    return;
  }
  bool first = true;
  for (uint32_t child : c.children) {
    // Asked anew for each child, since printing one child may take a later sibling that also lies
    // below it. Skipping before the comma keeps the array valid.
    if (walk.Seen(child)) continue;
    if (!first) std::printf(",");
    first = false;
    PrintJson(tree, walk, child, depth + 1);
  }
  std::printf("]}");
}

}  // namespace

NotShown PrintTreeText(const StoreTree& tree) {
  TreeWalk walk(tree);
  PrintText(tree, walk, tree.root, 0);
  bool outside = false;
  for (const auto& [id, c] : tree.categories) {
    // Id order decides which category becomes a top: if 7 lies below 9 and neither is under the
    // root, 7 is printed first as a top and 9 follows without it.
    if (walk.Seen(id)) continue;
    if (!outside) std::printf("(not under the root)\n");
    outside = true;
    // Starts at depth 1 to stand indented under the heading, so the cut comes one level sooner
    // than below the root.
    PrintText(tree, walk, id, 1);
  }
  for (const auto& [category, items] : Homeless(tree)) {
    std::printf("(missing category %u)\n", category);
    for (const TreeItem* item : items) PrintItemText(tree, *item, "");
  }
  // The root is in the map but is not counted as a folder, hence the minus one.
  std::printf("%s, %s, %zu linked to a category\n",
              Counted(tree.categories.size() - 1, "folder", "folders").c_str(),
              Counted(tree.item_count, "item", "items").c_str(),
              tree.linked_count);
  return walk.not_shown();
}

NotShown PrintTreeJson(const StoreTree& tree) {
  TreeWalk walk(tree);
  std::printf("{\"folders\":%zu,\"items\":%zu,\"linked_items\":%zu,\"root\":",
              tree.categories.size() - 1, tree.item_count, tree.linked_count);
  PrintJson(tree, walk, tree.root, 0);
  std::printf(",\"not_under_root\":[");
  bool first = true;
  for (const auto& [id, c] : tree.categories) {
    if (walk.Seen(id)) continue;
    if (!first) std::printf(",");
    first = false;
    PrintJson(tree, walk, id, 1);
  }
  std::printf("],\"without_category\":[");
  // A flat list in stored order, not grouped as in the text form; each object names its missing
  // category itself.
  for (size_t i = 0; i < tree.homeless.size(); ++i) {
    if (i) std::printf(",");
    PrintItemJson(tree, tree.homeless[i], true);
  }
  std::printf("]}\n");
  return walk.not_shown();
}

void PrintTreeCsv(const StoreTree& tree, CsvCells cells) {
  const bool guard = cells == CsvCells::kGuarded;
  // Makes a finished cell from a stored text. Its result must not go through again, or it would be
  // escaped and guarded twice.
  auto text = [guard](const std::string& gbk) {
    return CsvCell(CsvText(gbk), guard);
  };
  auto date = [guard](double ole) { return CsvCell(DateText(ole), guard); };
  // Writes the 14 columns in the order of the header row below; a change to one needs the same
  // change to the other. The category and missing arguments are printed as given, so the caller
  // prepares them.
  auto row = [&](const std::string& category, const TreeItem& item,
                 const std::string& missing) {
    std::printf("%s,%s,%s,%" PRIu64 ",%" PRIu64
                ",%d,%s,%s,%s,%s,%s,%s,%s,%s\r\n",
                category.c_str(), text(item.directory).c_str(),
                text(item.file_name).c_str(), item.size, item.completed,
                item.state, text(item.url).c_str(), text(item.referrer).c_str(),
                text(item.comment).c_str(), text(item.user_name).c_str(),
                date(item.start_time).c_str(), date(item.finish_time).c_str(),
                item.linked ? text(tree.PathOf(item.linked)).c_str() : "",
                missing.c_str());
  };
  std::printf(
      "category,directory,file_name,file_size,completed_bytes,task_state,url,"
      "referrer,comment,user_name,start_time,finish_time,linked_category,"
      "missing_category\r\n");
  // Categories in id order, each with its items: every item at any depth.
  for (const auto& [id, c] : tree.categories) {
    // A category without items gets no row, so it does not appear in CSV unless an item links to
    // it.
    if (c.items.empty()) continue;
    const std::string category = text(tree.PathOf(id));
    for (const TreeItem& item : c.items) row(category, item, "");
  }
  for (const TreeItem& item : tree.homeless)
    row("", item, std::to_string(item.category));
}

std::string TaskStateName(int32_t state) {
  // The meanings the transfer gives (item conversion): for 11 it
  // computes the time from start to finish, for 12 it writes the marker
  // 9999; the others are known only by the old state they come from.
  switch (state) {
    case 0:
      return "old state 4 or none";
    case 2:
      return "old state 0";
    case 10:
      return "old state 1";
    case 11:
      return "finished";
    case 12:
      return "marked";
    default:
      return "unknown";
  }
}

}  // namespace vantry
