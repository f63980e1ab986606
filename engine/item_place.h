// What the size-and-place indexes of the optimisation strategies (ItemsAboveIndex in best_fit.h,
// ItemsBelowIndex in items_below_index.h) keep for each item.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// An item's place in the tree: its first LCN, then its rank among the items that share it.
struct ItemPlace {
  uint64_t lcn;
  int64_t rank;
  auto operator<=>(const ItemPlace&) const = default;
};

// An indexed item with its clusters as indexed; `candidate` tells whether the best-fit search
// may take it (an index whose items all qualify leaves it true).
struct PlacedItem {
  FileItem* item;
  uint64_t clusters;
  bool candidate = true;
};

}  // namespace zorbinax
