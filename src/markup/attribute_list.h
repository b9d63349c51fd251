// AttributeList: the pairs of one opening tag while they are being parsed,
// in the order in which their names first appear. A repeated name takes the
// new value in place. Names compare exactly (case-sensitive).
#ifndef VANTRY_MARKUP_ATTRIBUTE_LIST_H_
#define VANTRY_MARKUP_ATTRIBUTE_LIST_H_

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantry {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

class AttributeList {
 public:
  void Set(std::string_view name, std::string_view value);
  void Clear();

  const XmlAttribute* data() const { return m_items.data(); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }

 private:
  // A tag holds a handful of pairs, searched linearly; past this many an
  // index keeps a hostile tag of a million names from going quadratic.
  static constexpr size_t kLinearLimit = 16;

  std::vector<XmlAttribute> m_items;
  std::unordered_map<std::string_view, size_t> m_index;
};

}  // namespace vantry

#endif  // VANTRY_MARKUP_ATTRIBUTE_LIST_H_
