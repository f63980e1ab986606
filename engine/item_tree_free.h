// Releases a subtree of the item tree with every item's path and fragments.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Children before parents; recurses to the depth of the tree.
void FreeItemTree(FileItem* top);
// Releases one item that is not in a tree: its path, its fragments and the item.
void FreeItem(FileItem* item);
// Releases a fragment list.
void FreeFragmentList(Fragment* fragment);

}  // namespace zorbinax
