// Releases items, their paths and fragment lists with the C heap they were allocated from.
#include "engine/item_tree_free.h"

#include <cstdlib>

namespace zorbinax {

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
  if (top == nullptr) return;
  FreeItemTree(top->TreeLeft);
  FreeItemTree(top->TreeRight);
  FreeItem(top);
}

}  // namespace zorbinax
