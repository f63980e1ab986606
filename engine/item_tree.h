// The item tree: every FileItem of the volume in one intrusive binary search tree ordered by
// where the item starts on disk (GetItemLcn). The exported operations are declared in
// zorbinax/zorbinax.h; this header states their contract and holds the periodic rebalancing.
//
// Thread safety: none. The tree belongs to the run's DefragContext and only the run's thread
// touches it; the callbacks may walk it during a call but must not change it.
//
// Ownership: the tree owns the items in it (FreeItemTree releases them); an item taken out with
// TreeDetach belongs to the caller until it is inserted again.
//
// Invariants (between calls):
//  1. The in-order walk visits keys in ascending order; equal keys in the order in which they
//     were last inserted. TreeInsert sends an equal key right; a rebalancing may leave equal
//     keys on the left, which keeps the walk and the place of every later insertion the same.
//  2. X->TreeLeft->TreeUp == X and X->TreeRight->TreeUp == X; the root's TreeUp is null and the
//     root is context->ItemTreeRoot.
//  3. A key is computed from the item's current fragment list, so an item's fragments change
//     only while it is detached.
//  4. InsertsSinceBalance < kInsertsPerBalance. An insertion deepens the tree by one level at
//     most and a detach never deepens it, so between two rebalancings the height grows by at
//     most InsertsSinceBalance.
// Walks use only the links and allocate nothing.
//
// Operations (all accept null where an item is asked for, and then do nothing or return null):
//  TreeInsert(context, item)    puts item in at its key, after the items of equal key, and
//                               rebalances on the 1000th insertion since the last rebalancing.
//                               REQUIRES: item is in no tree.
//  TreeDetach(context, item)    takes item out; its own links are left as they were.
//                               An item that is not in the tree is left alone.
//  TreeSmallest/TreeBiggest(t)  the first/last item of the subtree at t.
//  TreeFirst(t, direction)      TreeSmallest for direction 0, else TreeBiggest.
//  TreeNext/TreePrev(item)      the in-order successor/predecessor, null past the end.
//                               REQUIRES: item is in a tree.
//  TreeNextPrev(item, dir)      TreeNext for direction 0, else TreePrev.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Insertions between two rebalancings.
inline constexpr int32_t kInsertsPerBalance = 1000;

// Rebuilds the tree at context->ItemTreeRoot into minimal height ceil(log2(n + 1)) without
// changing its in-order sequence; the shape is the one a fold into a chain and a compression by
// rotations gives.
void RebalanceItemTree(DefragContext* context);

// Steps 1 to 3 of an insertion: links item in at its key, after the items of equal key, without
// counting it or rebalancing; returns its depth (0 for the root).
// REQUIRES: item is in no tree.
uint64_t LinkAtKey(DefragContext* context, FileItem* item);

// Makes child the root when parent is null, else parent's left or right child.
void HangUnder(DefragContext* context, FileItem* parent, FileItem* child, bool left);

}  // namespace zorbinax
