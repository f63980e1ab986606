// Every item of a subtree in one array, for passes whose result does not depend on the order
// they meet the items in (sums, releasing). Walking an array with prefetches ahead of it keeps
// such passes off the cache-miss latency that a walk in key order pays at every item.
#pragma once

#include <cstddef>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

// Items are fetched this many places ahead of the one being read.
inline constexpr size_t kGatherPrefetchDistance = 16;

// The items of the subtree in level order. Throws std::bad_alloc when the array cannot be had;
// the tree is not touched either way.
std::vector<FileItem*> GatherSubtree(FileItem* top);

// Asks for the path and the first fragment of an item that will be read soon.
inline void PrefetchItemParts(const FileItem* item) {
  __builtin_prefetch(item->FullPath);
  __builtin_prefetch(item->FragmentList);
}

}  // namespace zorbinax
