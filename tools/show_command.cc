#include "tools/show_command.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/old_history_check.h"
#include "tools/store_check.h"
#include "tools/store_snapshot.h"
#include "tools/store_tree.h"
#include "tools/text_output.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {

namespace {

constexpr int kMaxShownDepth = 200;
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

std::string Shown(const std::string& gbk) { return Printable(GbkToUtf8(gbk)); }

// What lies below a category that is not shown.
struct Hidden {
  uint64_t categories = 0, items = 0;
};

Hidden Below(const StoreTree& tree, uint32_t id) {
  Hidden h;
  std::vector<uint32_t> stack(tree.categories.at(id).children);
  while (!stack.empty()) {
    const TreeCategory& c = tree.categories.at(stack.back());
    stack.pop_back();
    ++h.categories;
    h.items += c.items.size();
    stack.insert(stack.end(), c.children.begin(), c.children.end());
  }
  return h;
}

void PrintText(const StoreTree& tree, uint32_t id, int depth, Hidden* hidden) {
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
  if (depth >= kMaxShownDepth && !c.children.empty()) {
    const Hidden h = Below(tree, id);
    std::printf("%s  ... %s and %s below, not shown\n", indent.c_str(),
                Counted(h.categories, "folder", "folders").c_str(),
                Counted(h.items, "item", "items").c_str());
    hidden->categories += h.categories;
    hidden->items += h.items;
    return;
  }
  for (uint32_t child : c.children) PrintText(tree, child, depth + 1, hidden);
}

// "name":"text" and, when the text holds bytes that are not GBK,
// ,"name_bytes":"Base64 of its bytes".
std::string JsonText(const char* name, const std::string& gbk) {
  bool invalid = false;
  const std::string utf8 = GbkToUtf8(gbk, kReplacement, &invalid);
  std::string out = std::string("\"") + name + "\":" + JsonString(utf8);
  if (invalid)
    out += std::string(",\"") + name + "_bytes\":\"" + Base64(gbk) + "\"";
  return out;
}

std::string JsonDate(double ole) {
  const std::string text = DateText(ole);
  return text.empty() ? "null" : JsonString(text);
}

void PrintJson(const StoreTree& tree, uint32_t id, int depth, Hidden* hidden) {
  const TreeCategory& c = tree.categories.at(id);
  std::printf("{\"id\":%u,%s,%s,%s,\"system\":%s,\"items\":[", c.id,
              JsonText("display_name", c.display_name).c_str(),
              JsonText("internal_name", c.internal_name).c_str(),
              JsonText("path", c.path).c_str(),
              c.system_flag ? "true" : "false");
  for (size_t i = 0; i < c.items.size(); ++i) {
    const TreeItem& item = c.items[i];
    std::printf(
        "%s{\"id\":%u,%s,%s,\"size\":%" PRIu64 ",\"completed\":%" PRIu64
        ",\"state\":%d,%s,%s,%s,%s,"
        "\"start_time\":%s,\"finish_time\":%s,",
        i ? "," : "", item.id, JsonText("file_name", item.file_name).c_str(),
        JsonText("directory", item.directory).c_str(), item.size,
        item.completed, item.state, JsonText("url", item.url).c_str(),
        JsonText("referrer", item.referrer).c_str(),
        JsonText("comment", item.comment).c_str(),
        JsonText("user_name", item.user_name).c_str(),
        JsonDate(item.start_time).c_str(), JsonDate(item.finish_time).c_str());
    if (item.linked)
      std::printf("%s}", JsonText("linked", tree.PathOf(item.linked)).c_str());
    else
      std::printf("\"linked\":null}");
  }
  std::printf("],\"categories\":[");
  if (depth >= kMaxShownDepth && !c.children.empty()) {
    const Hidden h = Below(tree, id);
    std::printf("],\"not_shown\":{\"folders\":%" PRIu64 ",\"items\":%" PRIu64
                "}}",
                h.categories, h.items);
    hidden->categories += h.categories;
    hidden->items += h.items;
    return;
  }
  for (size_t i = 0; i < c.children.size(); ++i) {
    if (i) std::printf(",");
    PrintJson(tree, c.children[i], depth + 1, hidden);
  }
  std::printf("]}");
}

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char ch : utf8) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

void PrintCsv(const StoreTree& tree) {
  std::printf(
      "category,directory,file_name,file_size,completed_bytes,task_state,url,"
      "referrer,comment,user_name,start_time,finish_time,linked_category\r\n");
  // Categories in id order, each with its items: every item at any depth.
  for (const auto& [id, c] : tree.categories) {
    if (c.items.empty()) continue;
    const std::string category = CsvField(GbkToUtf8(tree.PathOf(id)));
    for (const TreeItem& item : c.items) {
      std::printf(
          "%s,%s,%s,%" PRIu64 ",%" PRIu64 ",%d,%s,%s,%s,%s,%s,%s,%s\r\n",
          category.c_str(), CsvField(GbkToUtf8(item.directory)).c_str(),
          CsvField(GbkToUtf8(item.file_name)).c_str(), item.size,
          item.completed, item.state, CsvField(GbkToUtf8(item.url)).c_str(),
          CsvField(GbkToUtf8(item.referrer)).c_str(),
          CsvField(GbkToUtf8(item.comment)).c_str(),
          CsvField(GbkToUtf8(item.user_name)).c_str(),
          DateText(item.start_time).c_str(), DateText(item.finish_time).c_str(),
          item.linked ? CsvField(GbkToUtf8(tree.PathOf(item.linked))).c_str()
                      : "");
    }
  }
}

int ShowCommand(const Arguments& a) {
  const std::string& store = a.positional[0];
  const StoreLook look = LookAtStore(store);
  if (look.kind == StoreKind::kAbsent ||
      look.kind == StoreKind::kFolderMissing ||
      look.kind == StoreKind::kFolderNotDir) {
    PrintError(Printable(store) + ": no such file");
    return kExitFailure;
  }
  if (look.kind == StoreKind::kEmpty) {
    PrintError(Printable(store) + " is not a history store (it is empty)");
    return kExitFailure;
  }
  if (look.kind != StoreKind::kOurs && look.kind != StoreKind::kUnreadable) {
    PrintError(StoreMessage(store, look));
    return kExitFailure;
  }
  StoreTree tree;
  const bool read_only = !WriteProblem(store).empty() || !look.refusal.empty();
  try {
    try {
      tree = LoadStoreTree(store, read_only);
    } catch (const StoreError& e) {
      // The usual connection needs room for its shared-memory file beside
      // the store; a read-only one does not.
      if (read_only || e.kind() == StoreErrorKind::kBusy) throw;
      tree = LoadStoreTree(store, true);
    }
  } catch (const std::exception& e) {
    PrintError(look.kind == StoreKind::kUnreadable ? StoreMessage(store, look)
                                                   : e.what());
    return kExitFailure;
  }
  if (tree.root == 0) {
    PrintError(Printable(store) + " has no root category");
    return kExitFailure;
  }
  Hidden hidden;
  const size_t folders = tree.categories.size() - 1;
  if (a.Has("--csv")) {
    PrintCsv(tree);
  } else if (a.Has("--json")) {
    std::printf("{\"folders\":%zu,\"items\":%zu,\"linked_items\":%zu,\"root\":",
                folders, tree.item_count, tree.linked_count);
    PrintJson(tree, tree.root, 0, &hidden);
    std::printf("}\n");
  } else {
    PrintText(tree, tree.root, 0, &hidden);
    std::printf("%s, %s, %zu linked to a category\n",
                Counted(folders, "folder", "folders").c_str(),
                Counted(tree.item_count, "item", "items").c_str(),
                tree.linked_count);
  }
  if (std::fflush(stdout) != 0) {
    PrintError("cannot write the output");
    return kExitFailure;
  }
  if (hidden.categories)
    PrintWarning(Counted(hidden.categories, "folder", "folders") + " and " +
                 Counted(hidden.items, "item", "items") + " deeper than " +
                 std::to_string(kMaxShownDepth) +
                 " levels are not shown; --csv lists every item");
  return kExitOk;
}

}  // namespace

const CommandSpec kShowCommand = {
    "show",
    "STORE",
    1,
    1,
    "show needs a STORE",
    "print the store as a tree, JSON or CSV",
    "Prints the history store STORE as a tree: each category with its display\n"
    "name, internal name and path, and under it its items (file name, size,\n"
    "task state, URL, and the category an item is linked to). Texts are shown\n"
    "in UTF-8; bytes that are not GBK appear as \\xNN. Passwords are never\n"
    "shown. A store that cannot be written (read-only media, a full disk)\n"
    "or whose files the store refuses (another user's) is opened read-only.\n"
    "Folders deeper than 200 levels are counted, not shown.\n",
    {
        {"--json", nullptr,
         "the same tree as one JSON object; a text with bytes that are\n"
         "not GBK has them as U+FFFD and its bytes in Base64 in a second\n"
         "field named after it with \"_bytes\" (\"file_name_bytes\")",
         1},
        {"--csv", nullptr,
         "one row per item (UTF-8, a header row, dates as\n"
         "2008-09-23 09:39:58), every item at any depth",
         1},
    },
    "",
    ShowCommand,
};

}  // namespace vantry
