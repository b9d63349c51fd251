// The seam between the transfer and the history store: the store's ten
// operations and nothing else. Conventions: the caller zero-fills a record
// before an add_* call and the store writes the new identity into its
// leading bytes (0 to 27); update_* store every field under the identity the
// record carries; of all results only get_root_info's is looked at (0 means
// the store can be used). A store may throw; the transfer's entry point
// catches everything.
#ifndef VANTRY_STORE_HISTORY_STORE_H_
#define VANTRY_STORE_HISTORY_STORE_H_

#include <cstdint>

#include "store/records.h"

namespace vantry {

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // location is NUL-terminated; length counts its bytes without the NUL.
  virtual int32_t init(const char* location, uint32_t length) = 0;
  // Fills the whole record with the root category; 0 on success.
  virtual int32_t get_root_info(category_info* root) = 0;
  // Empties the category: everything below it, items and categories.
  virtual int32_t delete_content(uint32_t category_id) = 0;
  virtual int32_t add_category_to_category(uint32_t parent_id,
                                           category_info* fresh) = 0;
  virtual int32_t update_category_info(category_info* record) = 0;
  virtual int32_t add_item_to_category(uint32_t category_id,
                                       item_info* fresh) = 0;
  virtual int32_t update_item_info(item_info* record) = 0;
  virtual int32_t create_default_content() = 0;
  virtual int32_t flush_to_disk() = 0;
  virtual int32_t uninit() = 0;
};

}  // namespace vantry

#endif  // VANTRY_STORE_HISTORY_STORE_H_
