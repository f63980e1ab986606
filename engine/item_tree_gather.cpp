// Gathering a subtree's items in level order, each queued item fetched before it is read.
#include "engine/item_tree_gather.h"

namespace zorbinax {

std::vector<FileItem*> GatherSubtree(FileItem* top) {
  std::vector<FileItem*> items;
  if (top != nullptr) items.push_back(top);
  for (size_t next = 0; next < items.size(); ++next) {
    if (next + kGatherPrefetchDistance < items.size()) {
      __builtin_prefetch(items[next + kGatherPrefetchDistance]);
    }
    const FileItem* item = items[next];
    if (item->TreeLeft != nullptr) items.push_back(item->TreeLeft);
    if (item->TreeRight != nullptr) items.push_back(item->TreeRight);
  }
  return items;
}

}  // namespace zorbinax
