// Placeholder until this responsibility is built.
#include "engine/item_tree_free.h"

namespace zorbinax {

void FreeItemTree(FileItem*) {}
void FreeItem(FileItem*) {}
void FreeFragmentList(Fragment*) {}

}  // namespace zorbinax
