// The fast form of the item tree's periodic rebalancing. It builds exactly the shape that
// RebalanceItemTree (item_tree.h) builds, but gathers the items level by level with prefetching
// and writes every link in one pass of index arithmetic, so the cache misses of a tree whose
// items lie scattered in memory overlap instead of following one another.
//
// Thread safety: none, as for the whole tree.
// Memory: scratch arrays of about 20 bytes per item, kept per thread between calls and only
// grown, so repeated rebuilds of a growing tree reuse them. They carry no tree state (every call
// writes what it reads) and are given back when the tree is far smaller than they are, and
// whenever ReleaseRebuildScratch is called (a run does so before it returns, so nothing of a run
// outlives it). When they cannot be had, the call falls back to RebalanceItemTree, which needs
// no memory.
#pragma once

#include <cstddef>

#include "zorbinax/records.h"

namespace zorbinax {

// Rebuilds the tree at context->ItemTreeRoot into minimal height ceil(log2(n + 1)) without
// changing its in-order sequence; every item ends with the same three links that
// RebalanceItemTree gives it. Keys are not read. An empty tree is left alone.
void RebuildBalanced(DefragContext* context);

// Links the n items, given in their in-order sequence, into the shape RebuildBalanced gives n
// items, and makes the result the context's tree (whatever tree was there before). Keys are
// not read.
void LinkBalanced(DefragContext* context, FileItem* const* inOrder, size_t n);

// Gives back the calling thread's scratch arrays; the next rebuild takes them afresh.
void ReleaseRebuildScratch();

// Bytes the calling thread's scratch arrays hold now.
size_t RebuildScratchBytes();

}  // namespace zorbinax
