// The flat C interface of the store library vantry_manage: the ten
// operations of HistoryStore as exported functions, with the same contracts.
// The store library defines VANTRY_MANAGE_BUILD while it is built.
#ifndef VANTRY_STORE_STORE_API_H_
#define VANTRY_STORE_STORE_API_H_

#include <stdint.h>

#include "platform/visibility.h"
#include "store/records.h"

#if defined(VANTRY_MANAGE_BUILD)
#define VANTRY_MANAGE_API VANTRY_DLL_EXPORT
#else
#define VANTRY_MANAGE_API VANTRY_DLL_IMPORT
#endif

// The ten operations by name, in HistoryStore's order, for code that must
// name every one of them (a table of their addresses, their lookup): X(name).
#define VANTRY_STORE_OPERATIONS(X) \
  X(init)                          \
  X(get_root_info)                 \
  X(delete_content)                \
  X(add_category_to_category)      \
  X(update_category_info)          \
  X(add_item_to_category)          \
  X(update_item_info)              \
  X(create_default_content)        \
  X(flush_to_disk)                 \
  X(uninit)

extern "C" {
VANTRY_MANAGE_API int32_t init(const char* location, uint32_t length);
VANTRY_MANAGE_API int32_t get_root_info(vantry::category_info* root);
VANTRY_MANAGE_API int32_t delete_content(uint32_t category_id);
VANTRY_MANAGE_API int32_t
add_category_to_category(uint32_t parent_id, vantry::category_info* fresh);
VANTRY_MANAGE_API int32_t update_category_info(vantry::category_info* record);
VANTRY_MANAGE_API int32_t add_item_to_category(uint32_t category_id,
                                               vantry::item_info* fresh);
VANTRY_MANAGE_API int32_t update_item_info(vantry::item_info* record);
VANTRY_MANAGE_API int32_t create_default_content(void);
VANTRY_MANAGE_API int32_t flush_to_disk(void);
VANTRY_MANAGE_API int32_t uninit(void);
}

#endif  // VANTRY_STORE_STORE_API_H_
