#include "tools/show_command.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/cli.h"
#include "tools/gbk_text.h"
#include "tools/store_tree.h"

namespace vantry {

const char kShowUsage[] = "vantry-transfer show [--json] STORE";

namespace {

constexpr char kShowHelp[] =
    "Prints the history store STORE as a tree: each category with its display\n"
    "name, internal name and path, and under it its items (file name, size,\n"
    "task state, URL, and the category an item is linked to). Texts are shown\n"
    "in UTF-8; bytes that are not GBK appear as \\xNN. Passwords are never\n"
    "shown.\n"
    "\n"
    "  --json  the same tree as one JSON object\n";

// Text for the terminal: control bytes from the store (an escape sequence
// in a folder name, say) are shown as \xNN instead of acting on it.
std::string Shown(const std::string& gbk) {
  std::string out;
  for (char ch : GbkToUtf8(gbk)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out;
}

void PrintText(const StoreTree& tree, uint32_t id, int depth) {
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
  for (const TreeItem& item : c.items) {
    std::printf("%s  - %s  %" PRIu64 " bytes  state %d", indent.c_str(),
                Shown(item.directory + item.file_name).c_str(), item.size,
                item.state);
    if (!item.url.empty()) std::printf("  %s", Shown(item.url).c_str());
    if (item.linked)
      std::printf("  -> %s", Shown(tree.PathOf(item.linked)).c_str());
    std::printf("\n");
  }
  if (depth > 200) return;  // a cycle cannot come from the store; stay safe
  for (uint32_t child : c.children) PrintText(tree, child, depth + 1);
}

void PrintJson(const StoreTree& tree, uint32_t id, int depth) {
  const TreeCategory& c = tree.categories.at(id);
  std::printf(
      "{\"id\":%u,\"display_name\":%s,\"internal_name\":%s,"
      "\"path\":%s,\"system\":%s,\"items\":[",
      c.id, JsonString(GbkToUtf8(c.display_name)).c_str(),
      JsonString(GbkToUtf8(c.internal_name)).c_str(),
      JsonString(GbkToUtf8(c.path)).c_str(), c.system_flag ? "true" : "false");
  for (size_t i = 0; i < c.items.size(); ++i) {
    const TreeItem& item = c.items[i];
    std::printf(
        "%s{\"id\":%u,\"file_name\":%s,\"directory\":%s,"
        "\"size\":%" PRIu64 ",\"state\":%d,\"url\":%s,\"linked\":",
        i ? "," : "", item.id, JsonString(GbkToUtf8(item.file_name)).c_str(),
        JsonString(GbkToUtf8(item.directory)).c_str(), item.size, item.state,
        JsonString(GbkToUtf8(item.url)).c_str());
    if (item.linked)
      std::printf("%s}",
                  JsonString(GbkToUtf8(tree.PathOf(item.linked))).c_str());
    else
      std::printf("null}");
  }
  std::printf("],\"categories\":[");
  if (depth <= 200) {
    for (size_t i = 0; i < c.children.size(); ++i) {
      if (i) std::printf(",");
      PrintJson(tree, c.children[i], depth + 1);
    }
  }
  std::printf("]}");
}

}  // namespace

int ShowCommand(const std::vector<std::string>& args) {
  const Arguments a = SplitArguments(args, true, false);
  if (!a.error.empty()) return UsageError(a.error, kShowUsage);
  if (a.help) {
    std::printf("usage: %s\n\n%s", kShowUsage, kShowHelp);
    return kExitOk;
  }
  if (a.positional.size() != 1)
    return UsageError(a.positional.empty() ? "show needs a STORE"
                                           : "too many arguments for show",
                      kShowUsage);
  const std::string& store = a.positional[0];
  if (!PathExists(store)) {
    PrintError(store + " does not exist");
    return kExitFailure;
  }
  StoreTree tree;
  try {
    tree = LoadStoreTree(store);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitFailure;
  }
  if (tree.root == 0) {
    PrintError(store + " has no root category");
    return kExitFailure;
  }
  if (a.json) {
    std::printf("{\"folders\":%zu,\"items\":%zu,\"linked_items\":%zu,\"root\":",
                tree.categories.size() - 1, tree.item_count, tree.linked_count);
    PrintJson(tree, tree.root, 0);
    std::printf("}\n");
  } else {
    PrintText(tree, tree.root, 0);
    std::printf("%zu folders, %zu items, %zu linked to a category\n",
                tree.categories.size() - 1, tree.item_count, tree.linked_count);
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace vantry
