// Releases items, their paths and fragment lists with the C heap they were allocated from.
#include "engine/item_tree_free.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/item_tree_gather.h"

namespace zorbinax {
namespace {

// Children before parents, to the depth of the tree; needs no memory.
void FreeSubtreeInTreeOrder(FileItem* top) {
  if (top == nullptr) return;
  FreeSubtreeInTreeOrder(top->TreeLeft);
  FreeSubtreeInTreeOrder(top->TreeRight);
  FreeItem(top);
}

}  // namespace

void FreeFragmentList(Fragment* fragment) {
  while (fragment != nullptr) {
    Fragment* next = fragment->NextFragment;
    free(fragment);
    fragment = next;
  }
}

void FreeItemParts(FileItem* item) {
  free(item->FullPath);
  FreeFragmentList(item->FragmentList);
}

void FreeItem(FileItem* item) {
  if (item == nullptr) return;
  FreeItemParts(item);
  free(item);
}

void FreeItemTree(FileItem* top) {
  std::vector<FileItem*> items;
  try {
    items = GatherSubtree(top);
  } catch (const std::bad_alloc&) {
    FreeSubtreeInTreeOrder(top);
    return;
  }
  // In address order the heap releases its blocks as it handed them out, one neighbour after
  // the other, instead of jumping across the whole heap in key order.
  std::sort(items.begin(), items.end(), std::less<FileItem*>());
  for (FileItem* item : items) FreeItem(item);
}

}  // namespace zorbinax
