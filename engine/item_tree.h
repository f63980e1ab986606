// Internals of the item tree shared with its tests: the periodic rebalancing.
//
// The tree is intrusive (TreeUp, TreeLeft, TreeRight of each FileItem) and ordered by
// GetItemLcn: TreeLeft holds smaller keys, TreeRight equal or greater ones, and equal keys walk
// in the order they were last inserted. TreeInsert rebalances after every 1000 insertions.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Insertions between two rebalancings.
inline constexpr int32_t kInsertsPerBalance = 1000;

// Rebuilds the tree at context->ItemTreeRoot into minimal height ceil(log2(n + 1)) without
// changing its in-order sequence.
void RebalanceItemTree(DefragContext* context);

}  // namespace zorbinax
