// Releases items, their paths and fragment lists with the C heap they were allocated from.
#include "engine/item_tree_free.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace zorbinax {
namespace {

// Children before parents, to the depth of the tree; needs no memory.
void FreeSubtreeInTreeOrder(FileItem* top) {
  if (top == nullptr) return;
  FreeSubtreeInTreeOrder(top->TreeLeft);
  FreeSubtreeInTreeOrder(top->TreeRight);
  FreeItem(top);
}

// Every item of the subtree, in no particular order.
std::vector<FileItem*> SubtreeItems(FileItem* top) {
  std::vector<FileItem*> items;
  if (top != nullptr) items.push_back(top);
  for (size_t next = 0; next < items.size(); ++next) {
    FileItem* item = items[next];
    if (item->TreeLeft != nullptr) items.push_back(item->TreeLeft);
    if (item->TreeRight != nullptr) items.push_back(item->TreeRight);
  }
  return items;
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
    items = SubtreeItems(top);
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
