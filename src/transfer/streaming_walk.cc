#include "transfer/streaming_walk.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/display_name.h"
#include "convert/item_conversion.h"
#include "convert/value_decoding.h"
#include "markup/attribute_list.h"
#include "markup/markup_stream.h"
#include "markup/xml_document.h"
#include "markup/xml_fragment.h"
#include "markup/xml_node.h"
#include "platform/gbk.h"
#include "platform/packed_record_list.h"
#include "platform/secure_wipe.h"
#include "transfer/collected_lists.h"

namespace vantry {
namespace {

using PathId = CategoryEntryList::PathId;

// What an open element below the innermost open folder is to the walk.
// Everything else (the children of a PATH, of a referrer's text, elements
// of other names, folders and items where the walk does not look) is
// passed over whole and only counted.
enum class Role : uint8_t {
  kPath,      // a PATH child of the folder: its text is the folder's path
  kItem,      // an Item child: read whole when it ends
  kField,     // a child of the item: its name and text
  kReferrer,  // the first empty-named child of a field: its text
};

// At most three deep: a PATH, or an item, one of its fields and that
// field's referrer text.
class RoleStack {
 public:
  bool empty() const { return m_size == 0; }
  Role back() const { return m_roles[m_size - 1]; }
  void push_back(Role role) { m_roles[m_size++] = role; }
  void pop_back() { --m_size; }

 private:
  Role m_roles[3] = {};
  uint8_t m_size = 0;
};

struct OpenFolder {
  PathId path;
  int32_t count;
  size_t parked;  // where the parent's packed record starts while parked
};

// The tree walk's rules, applied to the elements as the scan opens, fills
// and closes them. A tree's element is final when it closes (or at the end
// of the text): nothing is appended to it afterwards. So each thing that
// the tree walk reads of an element is read here when the element closes:
// a PATH's text, an item's fields. The store calls that the tree walk
// makes on reaching an element (a folder's creation) come at its opening
// tag: everything before it in the tree's order is before it in the text.
class FolderStream {
 public:
  FolderStream(HistoryStore& store, category_info* root)
      : m_store(store),
        m_root(root),
        m_inner(std::make_unique<category_info>()),
        m_packBuffer(new uint8_t[PackedRecordBound(sizeof(category_info))]),
        m_item(MakeWiped<item_info>()) {}

  void SetText(std::string_view text) {
    if (m_ignored != 0 || m_tail.empty()) return;
    switch (m_tail.back()) {
      case Role::kPath:
        m_pathText.assign(text.data(), text.size());
        break;
      case Role::kField:
        m_fragment.SetChildText(text);
        break;
      case Role::kReferrer:
        m_fragment.SetGrandchildText(text);
        break;
      case Role::kItem:
        break;
    }
  }

  void Open(std::string_view tag, bool closeAtOnce) {
    if (m_ignored != 0) {
      if (!closeAtOnce) ++m_ignored;
      return;
    }
    std::string_view name;
    std::string_view attributeText;
    SplitOpeningTag(tag, &name, &attributeText);
    if (!m_rootNamed) {
      // Until an element with a name comes, each one is the root again,
      // and its attributes add to the root's; children come only after.
      if (!attributeText.empty()) {
        const std::string_view* value = NameAttribute(attributeText);
        if (value != nullptr) m_rootName.assign(value->data(), value->size());
      }
      if (!name.empty()) EnterRoot();
      return;
    }
    if (m_tail.empty()) {
      if (AsciiNameIEquals(name, "PATH")) {
        m_tail.push_back(Role::kPath);
        m_pathText.clear();
      } else if (AsciiNameIEquals(name, "Folder")) {
        EnterFolder(attributeText);
      } else if (AsciiNameIEquals(name, "Item")) {
        m_tail.push_back(Role::kItem);
        m_fragment.Begin();
      } else {
        Ignore(closeAtOnce);
        return;
      }
    } else if (m_tail.back() == Role::kItem) {
      m_tail.push_back(Role::kField);
      m_fragment.AddChild(name);
      m_fieldHasReferrer = false;
    } else if (m_tail.back() == Role::kField && name.empty() &&
               !m_fieldHasReferrer) {
      m_tail.push_back(Role::kReferrer);
      m_fragment.AddGrandchild(name);
      m_fieldHasReferrer = true;
    } else {
      Ignore(closeAtOnce);
      return;
    }
    if (closeAtOnce) Close();
  }

  void Close() {
    if (m_ignored != 0) {
      --m_ignored;
    } else if (!m_tail.empty()) {
      CloseTail();
    } else if (m_open.size() > 1) {
      CloseFolder();
    }
    // The root, which has no parent, stays current.
  }

  // The end of the text: elements left open end as they stand, innermost
  // first. Returns the walk's count.
  int32_t Finish() {
    if (!m_rootNamed) EnterRoot();
    m_ignored = 0;
    while (!m_tail.empty()) CloseTail();
    while (!m_open.empty()) CloseFolder();
    return m_visited;
  }

 private:
  category_info* TopRecord() const {
    return m_open.size() == 1 ? m_root : m_inner.get();
  }

  // The value of the last pair named exactly "name" in attributeText, or
  // null; valid while attributeText is.
  const std::string_view* NameAttribute(std::string_view attributeText) {
    m_attributes.Clear();
    CXmlNode::ParseAttributes(attributeText, m_attributes);
    for (size_t i = 0; i < m_attributes.size(); ++i) {
      if (m_attributes.data()[i].name == "name") {
        return &m_attributes.data()[i].value;
      }
    }
    return nullptr;
  }

  void Ignore(bool closeAtOnce) {
    if (!closeAtOnce) ++m_ignored;
  }

  void Enter(category_info* folder, std::string_view name, PathId parentPath) {
    // The key takes the whole name, even when the record's copy is cut.
    CopyCountedText(&folder->display_name_length, folder->display_name, name);
    MapCategoryDisplayName(
        folder, CountedText(folder->display_name_length, folder->display_name));
    m_open.push_back(
        OpenFolder{g_categoryEntries.AddPath(parentPath, name), 1, 0});
  }

  void EnterRoot() {
    m_rootNamed = true;
    Enter(m_root, m_rootName, CategoryEntryList::kNoPath);
  }

  void EnterFolder(std::string_view attributeText) {
    OpenFolder& top = m_open.back();
    category_info* const folder = TopRecord();
    const uint32_t parentId = folder->id;
    const PathId parentPath = top.path;
    if (folder == m_inner.get()) {
      const size_t n =
          PackRecord(m_inner.get(), sizeof(category_info), m_packBuffer.get());
      top.parked = m_parked.size();
      m_parked.insert(m_parked.end(), m_packBuffer.get(),
                      m_packBuffer.get() + n);
    }
    std::memset(m_inner.get(), 0, sizeof(category_info));
    m_store.add_category_to_category(parentId, m_inner.get());
    const std::string_view* name =
        attributeText.empty() ? nullptr : NameAttribute(attributeText);
    Enter(m_inner.get(), name ? *name : std::string_view(), parentPath);
  }

  void CloseFolder() {
    const OpenFolder top = m_open.back();
    category_info* const folder = TopRecord();
    m_store.update_category_info(folder);
    g_categoryEntries.Append(top.path, *folder);
    m_open.pop_back();
    if (m_open.empty()) {
      m_visited = top.count;
      return;
    }
    if (m_open.size() > 1) {
      const size_t at = m_open.back().parked;
      UnpackRecord(m_parked.data() + at, m_parked.size() - at, m_inner.get(),
                   sizeof(category_info));
      m_parked.resize(at);
    }
    m_open.back().count += top.count;
  }

  void CloseTail() {
    const Role role = m_tail.back();
    m_tail.pop_back();
    if (role == Role::kPath) {
      category_info* const folder = TopRecord();
      const std::string value = DecodeWrappedValue(m_pathText);
      CopyCountedText(&folder->path_length, folder->path, value);
    } else if (role == Role::kItem) {
      TransferWholeItem();
    }
  }

  void TransferWholeItem() {
    category_info* const folder = TopRecord();
    if (!m_itemIsZero) ZeroFill(m_item.get(), sizeof(item_info));
    m_itemIsZero = false;
    m_store.add_item_to_category(folder->id, m_item.get());
    const size_t kept = g_itemEntries.size();
    m_open.back().count += TransferItem(m_store, m_item.get(), m_noDocument,
                                        m_fragment.Build(), g_itemEntries);
    // The last entry is the record as it stands: TransferItem appends it
    // after its store call and writes nothing more.
    if (g_itemEntries.size() != kept) {
      g_itemEntries.ZeroAsLast(m_item.get());
      m_itemIsZero = true;
    }
  }

  HistoryStore& m_store;
  category_info* const m_root;
  bool m_rootNamed = false;
  std::string m_rootName;

  std::vector<OpenFolder> m_open;
  std::vector<uint8_t> m_parked;
  // The record of the innermost open folder below the root (the root's is
  // the caller's).
  const std::unique_ptr<category_info> m_inner;
  const std::unique_ptr<uint8_t[]> m_packBuffer;
  int32_t m_visited = 0;

  // The elements open below the innermost open folder that the walk reads
  // (at most an item, a field and its referrer text, or a PATH), then the
  // depth of those passed over.
  RoleStack m_tail;
  uint64_t m_ignored = 0;
  std::string m_pathText;
  CXmlFragment m_fragment;
  bool m_fieldHasReferrer = false;
  AttributeList m_attributes;

  const WipedPtr<item_info> m_item;
  // Whether *m_item is all zero already: after an item kept for the link
  // pass, the list tells which few blocks to clear.
  bool m_itemIsZero = false;
  const CXmlDocument m_noDocument;
};

}  // namespace

int32_t StreamFolders(HistoryStore& store, category_info* root,
                      CHeldFile& file) {
  FolderStream walk(store, root);
  CMarkupWindow window;
  ScanHeldFile(file, window, walk);
  return walk.Finish();
}

}  // namespace vantry
