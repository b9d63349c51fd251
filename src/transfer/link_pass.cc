#include "transfer/link_pass.h"

namespace vantry {

void LinkItemsToCategories(HistoryStore&) {}

}  // namespace vantry
