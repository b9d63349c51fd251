// Maps the Chinese display names of the store's own categories (exact GBK
// bytes) to their internal names, and marks the two system categories.
#ifndef VANTRY_CONVERT_DISPLAY_NAME_H_
#define VANTRY_CONVERT_DISPLAY_NAME_H_

#include <string_view>

#include "store/records.h"

namespace vantry {

// On a match writes the internal name (and the flag for the root and the
// "download" category) into record; otherwise leaves it unchanged.
void MapCategoryDisplayName(category_info* record,
                            std::string_view displayName);

}  // namespace vantry

#endif  // VANTRY_CONVERT_DISPLAY_NAME_H_
