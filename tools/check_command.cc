#include "tools/check_command.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "tools/cleanup_on_signal.h"
#include "tools/cli.h"
#include "tools/leftover_files.h"
#include "tools/old_history_check.h"
#include "tools/scratch_folder.h"
#include "tools/store_check.h"
#include "tools/store_snapshot.h"
#include "tools/store_tree.h"
#include "tools/text_output.h"
#include "transfer/transfer_sequence.h"
#include "vantry_manage/record_fields.h"
#include "vantry_manage/sqlite_handle.h"
#include "vantry_manage/sqlite_store.h"
#include "vantry_manage/store_reader.h"

namespace vantry {

const char kCheckUsage[] =
    "vantry-transfer check [--allow-missing] OLD_HISTORY STORE";

namespace {

constexpr char kCheckHelp[] =
    "Proves that the history store STORE holds what OLD_HISTORY transfers\n"
    "to: runs the transfer of OLD_HISTORY into a scratch store of its own\n"
    "(in $TMPDIR, removed afterwards) and compares, field by field, every\n"
    "category and item with those of STORE, identities aside (they are\n"
    "matched by their order), and the category each item is linked to.\n"
    "Passwords are compared but never shown. STORE is only read.\n"
    "\n"
    "  --allow-missing  an OLD_HISTORY that does not exist transfers to the\n"
    "                   store's default content\n"
    "\n"
    "Exit status 0 when everything matches, 1 with the first differences.\n";

constexpr size_t kMaxReported = 10;

using Field = RecordField;

// What is compared: the fields whose role is a value (the identities are
// matched by order, the category reference is compared as the category it
// names). A counted field is compared as its kept bytes, so its length is
// in it.
std::vector<Field> ValueFields(const std::vector<RecordField>& all) {
  std::vector<Field> values;
  for (const RecordField& f : all)
    if (f.role == FieldRole::kValue) values.push_back(f);
  return values;
}

const std::vector<Field>& CategoryFields() {
  static const std::vector<Field> fields = ValueFields(CategoryRecordFields());
  return fields;
}

const std::vector<Field>& ItemFields() {
  static const std::vector<Field> fields = ValueFields(ItemRecordFields());
  return fields;
}

// The bytes of a field that count: a counted text up to its kept length
// (which carries the length), anything else whole.
std::string_view FieldBytes(const void* record, const Field& f) {
  const char* base = static_cast<const char*>(record);
  if (!IsCounted(f)) return {base + f.offset, f.size};
  uint32_t length;
  std::memcpy(&length, base + f.length_offset, 4);
  // The length itself is compared too: a length past the room keeps the
  // room's bytes, yet the stored length says more.
  return {base + f.length_offset, 4 + (length < f.size ? length : f.size)};
}

uint64_t RecordHash(const void* record, const std::vector<Field>& fields,
                    uint64_t seed) {
  uint64_t h = seed;
  for (const Field& f : fields)
    h = h * 1099511628211ull ^
        std::hash<std::string_view>{}(FieldBytes(record, f));
  return h;
}

std::string FieldText(const void* record, const Field& f) {
  const char* p = static_cast<const char*>(record) + f.offset;
  const std::string_view kept = FieldBytes(record, f);
  char text[64];
  switch (f.type) {
    case FieldType::kText:
      return "\"" + Printable(GbkToUtf8(kept.substr(4))) + "\"";
    case FieldType::kSecret:
      return "(not shown)";
    case FieldType::kHex:
      return Hex(kept.substr(4));
    case FieldType::kBytes:
      return Hex(kept);
    case FieldType::kU32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return std::to_string(v);
    }
    case FieldType::kI32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return std::to_string(v);
    }
    case FieldType::kU64: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return std::to_string(v);
    }
    case FieldType::kDate:
    case FieldType::kReal: {
      double v;
      std::memcpy(&v, p, 8);
      std::snprintf(text, sizeof text, "%.17g", v);
      const std::string date = f.type == FieldType::kDate ? DateText(v) : "";
      return date.empty() ? text : date + " (" + text + ")";
    }
  }
  return {};
}

// One side of the comparison, read through the store reader. Categories are
// kept whole (they are few), items as a hash of what is compared, plus the
// whole records of the positions asked for.
struct Side {
  std::vector<category_info> categories;  // by id, that is in their order
  std::vector<uint32_t> category_parent;  // position of the parent, or -1
  std::vector<uint64_t> item_hash;
  std::vector<uint32_t> item_category;  // position of the category
  std::vector<uint32_t> item_linked;    // position of the linked one, or -1
  std::unordered_map<size_t, item_info> kept;  // positions asked for
  std::set<size_t> keep;
};

constexpr uint32_t kNone = 0xffffffff;

// read_only: through a read-only connection, for a store that cannot be
// written or whose files the store refuses (nothing beside it is then
// folded into it).
void ReadSide(const std::string& path, Side* side, bool read_only = false) {
  std::unordered_map<uint32_t, uint32_t> position;  // category id -> position
  StoreVisitor visitor;
  visitor.category = [&](uint32_t parent, const category_info& r) {
    position[r.id] = static_cast<uint32_t>(side->categories.size());
    side->categories.push_back(r);
    auto it = position.find(parent);
    side->category_parent.push_back(
        parent == 0 || it == position.end() ? kNone : it->second);
  };
  visitor.item = [&](uint32_t category, uint32_t linked, const item_info& r) {
    const size_t at = side->item_hash.size();
    side->item_hash.push_back(RecordHash(&r, ItemFields(), 0));
    auto c = position.find(category);
    side->item_category.push_back(c == position.end() ? kNone : c->second);
    auto l = position.find(linked);
    side->item_linked.push_back(linked == 0 || l == position.end() ? kNone
                                                                   : l->second);
    if (side->keep.count(at)) side->kept.emplace(at, r);
  };
  ReadStore(path, visitor, Passwords::kUnseal, read_only);
}

std::string Name(std::string_view counted_text) {
  return Printable(GbkToUtf8(counted_text));
}

std::string CategoryPath(const Side& side, uint32_t at) {
  if (at == kNone) return "nothing";
  std::vector<uint32_t> chain;
  for (uint32_t i = at; i != kNone && chain.size() <= side.categories.size();
       i = side.category_parent[i])
    chain.push_back(i);
  std::string out;
  for (auto i = chain.rbegin(); i != chain.rend(); ++i) {
    const category_info& c = side.categories[*i];
    if (!out.empty()) out += '\\';
    out +=
        std::string(c.display_name,
                    c.display_name_length < 256 ? c.display_name_length : 256);
  }
  return Name(out);
}

std::string Label(const char* what, size_t at, std::string_view name) {
  return std::string(what) + " " + std::to_string(at + 1) + " (" + Name(name) +
         ")";
}

std::string_view TextOf(uint32_t length, const char* array, size_t room) {
  return {array, length < room ? length : room};
}

// Runs fn with $VANTRY_STORE_KEY_FILE unset, so that the scratch store
// keeps its key beside it and never makes or uses the one named there.
template <typename Fn>
auto WithoutKeySetting(Fn fn) {
  const char* setting = std::getenv("VANTRY_STORE_KEY_FILE");
  const std::optional<std::string> saved =
      setting ? std::optional<std::string>(setting) : std::nullopt;
  ::unsetenv("VANTRY_STORE_KEY_FILE");
  struct Restore {
    const std::optional<std::string>& saved;
    ~Restore() {
      if (saved) ::setenv("VANTRY_STORE_KEY_FILE", saved->c_str(), 1);
    }
  } restore{saved};
  return fn();
}

}  // namespace

int CheckCommand(const std::vector<std::string>& args) {
  const Arguments a = SplitArguments(args, {"--allow-missing"}, false);
  if (!a.error.empty()) return UsageError(a.error, kCheckUsage);
  if (a.help) {
    std::printf("usage: %s\n\n%s", kCheckUsage, kCheckHelp);
    return kExitOk;
  }
  if (a.positional.size() != 2)
    return UsageError(a.positional.size() < 2
                          ? "check needs OLD_HISTORY and STORE"
                          : "too many arguments for check",
                      kCheckUsage);
  const std::string& old_history = a.positional[0];
  const std::string& store = a.positional[1];

  const OldFileLook old_look = LookAtOldFile(old_history);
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
  Side actual, expected;
  bool store_read_only = !look.refusal.empty() || !WriteProblem(store).empty();
  try {
    try {
      ReadSide(store, &actual, store_read_only);
    } catch (const StoreError& e) {
      // The usual connection needs room for its shared-memory file beside
      // the store; a read-only one does not.
      if (store_read_only || e.kind() == StoreErrorKind::kBusy) throw;
      store_read_only = true;
      actual = Side();
      ReadSide(store, &actual, true);
    }
  } catch (const std::exception& e) {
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
      SqliteStore scratch_store;
      const int32_t r = RunTransfer(scratch_store, old_history.c_str(),
                                    expected_path.c_str());
      cause = scratch_store.last_error();
      return r;
    });
    if (result != 0) {
      PrintError("the transfer of " + Printable(old_history) +
                 " into the scratch store " + Printable(expected_path) +
                 " failed: " +
                 (cause.empty() ? "result " + std::to_string(result)
                                : Printable(cause)));
      return kExitFailure;
    }
    WithoutKeySetting([&] { ReadSide(expected_path, &expected); });
    const std::string replaced = scratch.Check();
    if (!replaced.empty()) {
      PrintError(replaced);
      return kExitFailure;
    }
  } catch (const std::exception& e) {
    PrintError(std::string("cannot read the scratch store: ") + e.what());
    return kExitFailure;
  }

  std::vector<std::string> differences;
  auto differ = [&](std::string text) {
    if (differences.size() < kMaxReported)
      differences.push_back(std::move(text));
  };
  const std::string in_old = " in " + Printable(old_history) + ", ";
  if (expected.categories.size() != actual.categories.size())
    differ(std::to_string(expected.categories.size() - 1) + " folders" +
           in_old + std::to_string(actual.categories.size() - 1) +
           " in the store");
  if (expected.item_hash.size() != actual.item_hash.size())
    differ(std::to_string(expected.item_hash.size()) + " items" + in_old +
           std::to_string(actual.item_hash.size()) + " in the store");

  const size_t categories =
      std::min(expected.categories.size(), actual.categories.size());
  for (size_t i = 0; i < categories; ++i) {
    const category_info& e = expected.categories[i];
    const category_info& s = actual.categories[i];
    const std::string label =
        i == 0 ? std::string("the root folder")
               : Label("folder", i - 1,
                       TextOf(e.display_name_length, e.display_name, 256));
    if (expected.category_parent[i] != actual.category_parent[i])
      differ(label + ": under " +
             CategoryPath(expected, expected.category_parent[i]) + in_old +
             "under " + CategoryPath(actual, actual.category_parent[i]) +
             " in the store");
    for (const Field& f : CategoryFields())
      if (FieldBytes(&e, f) != FieldBytes(&s, f))
        differ(label + ": " + f.name + " " + FieldText(&e, f) + in_old +
               FieldText(&s, f) + " in the store");
  }

  const size_t items =
      std::min(expected.item_hash.size(), actual.item_hash.size());
  uint64_t links = 0;
  std::vector<size_t> unequal;
  for (size_t i = 0; i < items; ++i) {
    if (expected.item_linked[i] != kNone) ++links;
    const bool same = expected.item_hash[i] == actual.item_hash[i] &&
                      expected.item_category[i] == actual.item_category[i] &&
                      expected.item_linked[i] == actual.item_linked[i];
    if (!same && unequal.size() < kMaxReported) unequal.push_back(i);
  }
  if (!unequal.empty()) {
    // Read both again for the whole records of the items that differ.
    Side expected_again, actual_again;
    expected_again.keep.insert(unequal.begin(), unequal.end());
    actual_again.keep = expected_again.keep;
    try {
      WithoutKeySetting([&] { ReadSide(expected_path, &expected_again); });
      ReadSide(store, &actual_again, store_read_only);
    } catch (const std::exception& e) {
      PrintError(std::string("cannot read the stores again: ") + e.what());
      return kExitFailure;
    }
    for (size_t i : unequal) {
      const item_info& e = expected_again.kept.at(i);
      const item_info& s = actual_again.kept.at(i);
      const std::string label =
          Label("item", i, TextOf(e.file_name_length, e.file_name, 256));
      const std::string e_home =
          CategoryPath(expected, expected.item_category[i]);
      const std::string s_home = CategoryPath(actual, actual.item_category[i]);
      if (expected.item_category[i] != actual.item_category[i])
        differ(label + ": in folder " + e_home + in_old + "in " + s_home +
               " in the store");
      const std::string e_link =
          CategoryPath(expected, expected.item_linked[i]);
      const std::string s_link = CategoryPath(actual, actual.item_linked[i]);
      if (expected.item_linked[i] != actual.item_linked[i])
        differ(label + ": linked to " + e_link + in_old + "to " + s_link +
               " in the store");
      for (const Field& f : ItemFields())
        if (FieldBytes(&e, f) != FieldBytes(&s, f))
          differ(label + ": " + f.name + " " + FieldText(&e, f) + in_old +
                 FieldText(&s, f) + " in the store");
    }
  }

  if (differences.empty()) {
    std::printf(
        "%s, %s, %s: as %s transfers\n",
        Counted(expected.categories.size() - 1, "folder", "folders").c_str(),
        Counted(expected.item_hash.size(), "item", "items").c_str(),
        Counted(links, "link", "links").c_str(),
        Printable(old_history).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  std::printf("%s does not hold what %s transfers to:\n",
              Printable(store).c_str(), Printable(old_history).c_str());
  for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
  if (differences.size() == kMaxReported)
    std::printf("  (the first %zu differences)\n", kMaxReported);
  std::fflush(stdout);
  return kExitFailure;
}

}  // namespace vantry
