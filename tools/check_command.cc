/*
 * Checks a store by transferring the old history again and comparing the two results. CheckCommand
 * first looks at both paths, then reads the store under check, and only then runs the transfer
 * through CountedStore into a SqliteStore in a scratch folder. Both sides are read through a
 * RecordSource, a function that can be called again, because CompareSides takes the sources as
 * well as the sides already read. The steps that open the scratch store run inside
 * WithoutKeySetting, so they agree on its key. A failed step prints its error and ends the command
 * with kExitFailure.
 */
#include "tools/check_command.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "tools/leftover_files.h"
#include "tools/old_history_check.h"
#include "tools/progress.h"
#include "tools/scratch_folder.h"
#include "tools/store_check.h"
#include "tools/store_comparison.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/sqlite_store.h"
#include "vantry_manage/store_error.h"
#include "vantry_manage/store_reader.h"

namespace vantry {
namespace {

// A store read through the store reader, with its passwords unsealed.
// read_only: through a read-only connection, for a store that cannot be
// written or whose files the store refuses (nothing beside it is then
// folded into it).
RecordSource StoreSource(const std::string& path, bool read_only = false) {
  // path is captured by value, so the source can outlive the string it was made from. Each call
  // runs a ReadStore of its own.
  return [path, read_only](const StoreVisitor& visitor) {
    ReadStore(path, visitor, Passwords::kUnseal, read_only);
  };
}

// The scratch store as the transfer sees it, counting the items it takes
// for the progress line (read on the line's thread).
class CountedStore final : public HistoryStore {
 public:
  // Keeps a reference and owns nothing: the wrapped store must outlive this object.
  explicit CountedStore(HistoryStore& store) : m_store(store) {}

  int32_t init(const char* location, uint32_t length) override {
    return m_store.init(location, length);
  }
  int32_t get_root_info(category_info* root) override {
    return m_store.get_root_info(root);
  }
  int32_t delete_content(uint32_t id) override {
    return m_store.delete_content(id);
  }
  int32_t add_category_to_category(uint32_t parent,
                                   category_info* fresh) override {
    return m_store.add_category_to_category(parent, fresh);
  }
  int32_t update_category_info(category_info* record) override {
    return m_store.update_category_info(record);
  }
  int32_t add_item_to_category(uint32_t category, item_info* fresh) override {
    const int32_t result = m_store.add_item_to_category(category, fresh);
    // Counts calls, whatever their result. Relaxed order is enough because the reading thread uses
    // the number alone and no other data depends on it.
    m_items.fetch_add(1, std::memory_order_relaxed);
    return result;
  }
  int32_t update_item_info(item_info* record) override {
    return m_store.update_item_info(record);
  }
  int32_t create_default_content() override {
    return m_store.create_default_content();
  }
  int32_t flush_to_disk() override { return m_store.flush_to_disk(); }
  int32_t uninit() override { return m_store.uninit(); }

  uint64_t Items() const { return m_items.load(std::memory_order_relaxed); }

 private:
  HistoryStore& m_store;
  std::atomic<uint64_t> m_items{0};
};

// Runs fn with $VANTRY_STORE_KEY_FILE unset, so that the scratch store
// keeps its key beside it and never makes or uses the one named there.
template <typename Fn>
auto WithoutKeySetting(Fn fn) {
  const char* setting = std::getenv("VANTRY_STORE_KEY_FILE");
  // Copied before the unsetenv below, since the pointer from getenv need not stay valid once the
  // environment changes.
  const std::optional<std::string> saved =
      setting ? std::optional<std::string>(setting) : std::nullopt;
  ::unsetenv("VANTRY_STORE_KEY_FILE");
  // The destructor puts the setting back on a normal return and also when fn throws, as a failing
  // store read does. A setting that was absent stays absent. saved is declared first, so it is
  // still alive when the destructor reads it.
  struct Restore {
    const std::optional<std::string>& saved;
    ~Restore() {
      if (saved) ::setenv("VANTRY_STORE_KEY_FILE", saved->c_str(), 1);
    }
  } restore{saved};
  return fn();
}

int CheckCommand(const Arguments& a) {
  std::string usageError;
  const ProgressChoice progressChoice = ProgressChoiceOf(a, &usageError);
  if (!usageError.empty()) return UsageError(usageError, kCheckCommand);
  // Both operands exist: the command's limits below are 2 and 2, and ParseCommandLine refuses
  // other counts before this function is run.
  const std::string& old_history = a.positional[0];
  const std::string& store = a.positional[1];

  const OldFileLook old_look = LookAtOldFile(old_history);
  // The option excuses a missing file only; a file in another bad state still ends the command.
  if (old_look.state != OldFileState::kFine &&
      !(old_look.state == OldFileState::kMissing && a.Has("--allow-missing"))) {
    PrintError(OldFileMessage(old_history, old_look));
    return kExitFailure;
  }
  const StoreLook look = LookAtStore(store);
  if (look.kind != StoreKind::kOurs) {
    PrintError(look.kind == StoreKind::kAbsent
                   ? Printable(store) + ": no such file"
               : look.kind == StoreKind::kEmpty
                   ? Printable(store) + " is not a history store (it is empty)"
                   : StoreMessage(store, look));
    return kExitFailure;
  }

  SayStoreOnlyReadOnInterrupt(store);
  ScratchFolder scratch;
  if (scratch.path().empty()) {
    PrintError(scratch.error());
    return kExitFailure;
  }
  const std::string expected_path = scratch.path() + "/" + kScratchStoreName;
  const RecordSource scratch_source = StoreSource(expected_path);
  // The scratch store keeps its key beside it, whatever the setting says.
  const RecordSource expected_source = [&](const StoreVisitor& visitor) {
    // Captures by reference, so scratch_source must live as long as this source is called, which
    // includes the comparison at the end.
    WithoutKeySetting([&] { scratch_source(visitor); });
  };
  StoreSide actual, expected;
  // A store that was refused at the look, or that cannot be written, is read through a read-only
  // connection from the start.
  bool store_read_only = !look.refusal.empty() || !WriteProblem(store).empty();
  try {
    // The inner try may repeat the read in read-only mode; the outer one reports whatever still
    // fails, from either attempt.
    try {
      actual = ReadSide(StoreSource(store, store_read_only));
    } catch (const StoreError& e) {
      // The usual connection needs room for its shared-memory file beside
      // the store; a read-only one does not.
      if (store_read_only || e.kind() == StoreErrorKind::kBusy) throw;
      // Remembered outside the try as well: the comparison reads the store again and must use the
      // mode that worked.
      store_read_only = true;
      actual = ReadSide(StoreSource(store, true));
    }
  } catch (const std::exception& e) {
    // A problem with the key, if there is one, replaces the exception's own text in the message.
    const std::string key = KeyProblem(store, look.has_passwords);
    PrintError("cannot read " + Printable(store) + ": " +
               (key.empty() ? e.what() : key));
    return kExitFailure;
  }
  if (actual.categories.empty()) {
    PrintError(Printable(store) + " has no root category");
    return kExitFailure;
  }
  try {
    std::string cause;
    const int32_t result = WithoutKeySetting([&] {
      // These locals are destroyed in reverse order: the progress line, the counter it reads, then
      // the store. All are gone before WithoutKeySetting restores the setting.
      SqliteStore scratchStore;
      CountedStore counted(scratchStore);
      ProgressLine progress(
          progressChoice, "transferring " + Printable(old_history),
          ProgressUnit::kItems,
          [&old_history] { return CountItemTags(old_history); },
          [&counted] { return counted.Items(); });
      const int32_t transferred =
          RunTransfer(counted, old_history.c_str(), expected_path.c_str());
      progress.Stop();
      // The error text is copied out here because scratchStore ends with this lambda, while the
      // message is built after it.
      cause = scratchStore.last_error();
      return transferred;
    });
    if (result != 0) {
      PrintError("the transfer of " + Printable(old_history) +
                 " into the scratch store " + Printable(expected_path) +
                 " failed: " +
                 (cause.empty() ? "result " + std::to_string(result)
                                : Printable(cause)));
      return kExitFailure;
    }
    expected = ReadSide(expected_source);
    // Asked after the scratch store has been read, so a problem with the folder stops the command
    // before that content is used for a verdict.
    const std::string replaced = scratch.Check();
    if (!replaced.empty()) {
      PrintError(replaced);
      return kExitFailure;
    }
  } catch (const std::exception& e) {
    PrintError(std::string("cannot read the scratch store: ") + e.what());
    return kExitFailure;
  }

  StoreComparison comparison;
  try {
    // Gets the sides already read and the sources to read them again, so a store that has become
    // unreadable since ends up in the handler below.
    comparison = CompareSides(expected, expected_source, actual,
                              StoreSource(store, store_read_only),
                              Printable(old_history));
  } catch (const std::exception& e) {
    PrintError(std::string("cannot read the stores again: ") + e.what());
    return kExitFailure;
  }
  const std::vector<std::string>& differences = comparison.differences;
  if (differences.empty()) {
    std::printf("%s, %s, %s: as %s transfers\n",
                Counted(comparison.folders, "folder", "folders").c_str(),
                Counted(comparison.items, "item", "items").c_str(),
                Counted(comparison.links, "link", "links").c_str(),
                Printable(old_history).c_str());
    // Success also needs the report to reach stdout: with a full disk behind a redirect, fflush
    // fails and so does the command.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  std::printf("%s does not hold what %s transfers to:\n",
              Printable(store).c_str(), Printable(old_history).c_str());
  for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
  // A list that has reached the limit is marked as the first differences, so it is not taken for a
  // complete one.
  if (differences.size() == kMaxReported)
    std::printf("  (the first %zu differences)\n", kMaxReported);
  std::fflush(stdout);
  return kExitFailure;
}

}  // namespace

// The values are matched to CommandSpec's fields by position, so their order matters. The two 2s
// are the least and most operands: a third one gives "too many arguments for check". The null in
// --allow-missing makes it a flag that takes no value.
const CommandSpec kCheckCommand = {
    "check",
    "OLD_HISTORY STORE",
    2,
    2,
    "check needs OLD_HISTORY and STORE",
    "prove that STORE holds what OLD_HISTORY transfers to",
    "Proves that the history store STORE holds what OLD_HISTORY transfers\n"
    "to: runs the transfer of OLD_HISTORY into a scratch store of its own\n"
    "(in $TMPDIR, removed afterwards) and compares, field by field, every\n"
    "category and item with those of STORE, identities aside (they are\n"
    "matched by their order), and the category each item is linked to.\n"
    "Passwords are compared but never shown. STORE is only read.\n",
    {
        {"--allow-missing", nullptr,
         "an OLD_HISTORY that does not exist transfers to the\n"
         "store's default content"},
        kQuietOption,
        kProgressOption,
    },
    "Exit status 0 when everything matches, 1 with the first differences.\n",
    CheckCommand,
};

}  // namespace vantry
