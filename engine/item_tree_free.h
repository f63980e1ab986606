// Releases a subtree of the item tree with every item's path and fragments.
//
// Memory contract shared by every file of the engine: FileItems, their FullPath strings and
// their Fragments are allocated with the C heap (malloc/calloc) and released here with free(),
// so whoever builds an item or a fragment list must allocate it the same way.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Releases every item of the subtree (in address order, or children before parents when no
// memory is left for the list). Null does nothing.
void FreeItemTree(FileItem* top);
// Releases one item that is not in a tree: its path, its fragments and the item.
void FreeItem(FileItem* item);
// Releases an item's path and fragments but not the item itself (one that never joined a tree).
void FreeItemParts(FileItem* item);
// Releases a fragment list in order.
void FreeFragmentList(Fragment* fragment);

}  // namespace zorbinax
