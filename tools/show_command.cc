/*
 * Looks at the store file, loads its tree into memory and hands it to one of the printers of
 * show_output.h. LookAtStore runs first and decides whether to stop with a message or go on, and
 * whether the load may use a connection that can write. The load has a second, read-only try for a
 * store that fails the usual way. Printing begins only once the tree is complete and has a root,
 * so a refused or unreadable store puts nothing on stdout.
 */
#include "tools/show_command.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/old_history_check.h"
#include "tools/show_output.h"
#include "tools/store_check.h"
#include "tools/store_snapshot.h"
#include "tools/store_tree.h"
#include "vantry_manage/sqlite_handle.h"

namespace vantry {
namespace {

int ShowCommand(const Arguments& a) {
  const std::string store =
      a.positional.empty() ? "history.db" : a.positional[0];
  const StoreLook look = LookAtStore(store);
  // These kinds are answered here because StoreMessage gives no text for kAbsent, and its text for
  // a missing folder speaks of making a store, which this command never does.
  if (look.kind == StoreKind::kAbsent ||
      look.kind == StoreKind::kFolderMissing ||
      look.kind == StoreKind::kFolderNotDir) {
    PrintError(Printable(store) + ": no such file");
    return kExitFailure;
  }
  // StoreMessage has no text for an empty store either, so this must come before the general
  // refusal below.
  if (look.kind == StoreKind::kEmpty) {
    PrintError(Printable(store) + " is not a history store (it is empty)");
    return kExitFailure;
  }
  // An unreadable store goes on to the load, which may still succeed; every other kind that is not
  // ours ends here.
  if (look.kind != StoreKind::kOurs && look.kind != StoreKind::kUnreadable) {
    PrintError(StoreMessage(store, look));
    return kExitFailure;
  }
  StoreTree tree;
  // Read-only from the start when the place cannot be written or the look recorded a refusal of
  // the store's files.
  const bool read_only = !WriteProblem(store).empty() || !look.refusal.empty();
  try {
    try {
      tree = LoadStoreTree(store, read_only);
    } catch (const StoreError& e) {
      // The usual connection needs room for its shared-memory file beside
      // the store; a read-only one does not.
      if (read_only || e.kind() == StoreErrorKind::kBusy) throw;
      // Reached only after the usual connection failed for another reason than a busy store; a
      // failure here goes to the outer handler.
      tree = LoadStoreTree(store, true);
    }
  } catch (const std::exception& e) {
    // For a store the look could not read, its message is used because it names the path along
    // with the reason.
    PrintError(look.kind == StoreKind::kUnreadable ? StoreMessage(store, look)
                                                   : e.what());
    return kExitFailure;
  }
  // The printers start at tree.root and look it up with at(), which throws for an id that is not
  // in the map.
  if (tree.root == 0) {
    PrintError(Printable(store) + " has no root category");
    return kExitFailure;
  }
  // Stays at zero for CSV, which has no depth cut, so no warning follows it.
  NotShown hidden;
  if (a.Has("--csv") || a.Has("--csv-raw"))
    PrintTreeCsv(tree, a.Has("--csv") ? CsvCells::kGuarded : CsvCells::kRaw);
  else if (a.Has("--json"))
    hidden = PrintTreeJson(tree);
  else
    hidden = PrintTreeText(tree);
  // stdout is buffered: without this flush the last of the output would be written after the
  // command had already reported success.
  if (std::fflush(stdout) != 0) {
    PrintError("cannot write the output");
    return kExitFailure;
  }
  // Testing the categories is enough, since items are counted only as part of a category left out.
  // The cut is a warning, not a failure.
  if (hidden.categories)
    PrintWarning(Counted(hidden.categories, "folder", "folders") + " and " +
                 Counted(hidden.items, "item", "items") + " deeper than " +
                 std::to_string(kMaxShownDepth) +
                 " levels are not shown; --csv lists every item");
  return kExitOk;
}

}  // namespace

// The help repeats the depth limit of 200 and the task states 11 and 12 as plain text, so it must
// be changed together with kMaxShownDepth and TaskStateName.
const CommandSpec kShowCommand = {
    "show",
    "[STORE]",
    0,
    1,
    "",
    "print the store as a tree, JSON or CSV",
    "Prints the history store STORE (default: history.db in the current\n"
    "folder) as a tree: each category with its display name, internal name\n"
    "and path, and under it its items (file name, size, task state, URL,\n"
    "and the category an item is linked to); then the categories that are\n"
    "not under the root and the items whose category is missing. Texts are\n"
    "shown in UTF-8; control bytes and bytes that are not GBK appear as\n"
    "\\xNN. A task state is shown with what is known of it: 11 finished,\n"
    "12 marked, else the old history's state it comes from. Passwords are\n"
    "never shown. A store that cannot be written (read-only media, a full\n"
    "disk) or whose files the store refuses (another user's) is opened\n"
    "read-only. Folders deeper than 200 levels are counted, not shown.\n",
    {
        {"--json", nullptr,
         "the same tree as one JSON object; a text with bytes that are\n"
         "not GBK has them as U+FFFD and its bytes in Base64 in a second\n"
         "field named after it with \"_bytes\" (\"file_name_bytes\")",
         1},
        {"--csv", nullptr,
         "one row per item (UTF-8, a header row, dates as\n"
         "2008-09-23 09:39:58), every item at any depth; control\n"
         "bytes, bytes that are not GBK and a backslash before an x\n"
         "as \\xNN; a cell that a spreadsheet would run as a formula\n"
         "(=, +, -, @ first) or that begins with ' gets a leading '",
         1},
        {"--csv-raw", nullptr, "as --csv, without the leading ' of a formula",
         1},
    },
    "",
    ShowCommand,
};

}  // namespace vantry
