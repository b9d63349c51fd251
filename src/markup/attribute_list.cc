#include "markup/attribute_list.h"

namespace vantry {

void AttributeList::Set(std::string_view name, std::string_view value) {
  if (m_items.size() < kLinearLimit) {
    for (XmlAttribute& a : m_items) {
      if (a.name == name) {
        a.value = value;
        return;
      }
    }
    m_items.push_back({name, value});
    return;
  }
  if (m_index.empty()) {
    for (size_t i = 0; i < m_items.size(); ++i)
      m_index.emplace(m_items[i].name, i);
  }
  const auto [it, added] = m_index.emplace(name, m_items.size());
  if (added) {
    m_items.push_back({name, value});
  } else {
    m_items[it->second].value = value;
  }
}

void AttributeList::Clear() {
  m_items.clear();
  // A cleared map keeps its buckets and clearing it costs their number;
  // give a big one back so that the next small tag pays nothing.
  if (!m_index.empty())
    std::unordered_map<std::string_view, size_t>().swap(m_index);
}

}  // namespace vantry
