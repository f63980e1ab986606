// Reinsertion with a local rebuild of the subtree that became too deep; contract in
// item_tree_reinsert.h.
#include "engine/item_tree_reinsert.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "engine/item_tree.h"
#include "engine/item_tree_rebuild.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// The tree's size as last counted, per thread. Detaching does not lower it: too high a figure
// only loosens the depth bound a little, and too low a one (items inserted by others since) is
// found and mended when no subtree up to the root turns out too deep.
struct TreeSize {
  const DefragContext* context = nullptr;
  uint64_t items = 0;
};
thread_local TreeSize t_treeSize;

// True when a subtree of `items` items is too deep at `depth` levels below its top.
bool TooDeep(uint64_t depth, uint64_t items) {
  return depth > 2 * static_cast<uint64_t>(std::bit_width(items));
}

// Calls visit on every item of the subtree at top, in order; top may be null.
template <typename Visit>
void ForEachInSubtree(FileItem* top, Visit visit) {
  if (top == nullptr) return;
  const FileItem* last = TreeBiggest(top);
  for (FileItem* item = TreeSmallest(top);; item = TreeNext(item)) {
    visit(item);
    if (item == last) return;
  }
}

uint64_t CountSubtree(FileItem* top) {
  uint64_t n = 0;
  ForEachInSubtree(top, [&n](FileItem*) { ++n; });
  return n;
}

// Rebuilds the subtree at top into minimal height in its place.
void RebuildSubtree(DefragContext* context, FileItem* top) {
  FileItem* parent = top->TreeUp;
  const bool wasLeft = parent != nullptr && parent->TreeLeft == top;
  std::vector<FileItem*> inOrder;
  ForEachInSubtree(top, [&inOrder](FileItem* item) { inOrder.push_back(item); });
  DefragContext subtree{};
  LinkBalanced(&subtree, inOrder.data(), inOrder.size());
  HangUnder(context, parent, subtree.ItemTreeRoot, wasLeft);
}

uint64_t KnownTreeSize(DefragContext* context) {
  if (t_treeSize.context != context || t_treeSize.items == 0) {
    t_treeSize = {context, CountSubtree(context->ItemTreeRoot)};
  }
  return t_treeSize.items;
}

// Climbs from the new item to the first ancestor whose subtree is too deep for its size and
// rebuilds that subtree; the sizes are counted on the way, so the cost is that subtree's size.
void RebuildTooDeepAncestor(DefragContext* context, FileItem* item) {
  uint64_t items = 1;
  uint64_t depth = 0;
  for (FileItem* node = item; node->TreeUp != nullptr; node = node->TreeUp) {
    FileItem* parent = node->TreeUp;
    FileItem* sibling = parent->TreeLeft == node ? parent->TreeRight : parent->TreeLeft;
    items += 1 + CountSubtree(sibling);
    ++depth;
    if (!TooDeep(depth, items)) continue;
    if (parent->TreeUp == nullptr) t_treeSize.items = items;
    RebuildSubtree(context, parent);
    return;
  }
  t_treeSize.items = items;
}

}  // namespace

void ReinsertItem(DefragContext* context, FileItem* item) {
  if (item == nullptr) return;
  const uint64_t depth = LinkAtKey(context, item);
  if (depth <= 2 * static_cast<uint64_t>(std::bit_width(KnownTreeSize(context))) + 2) return;
  RebuildTooDeepAncestor(context, item);
}

}  // namespace zorbinax
