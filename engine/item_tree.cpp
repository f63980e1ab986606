// The item tree's operations and its rebalancing; contract and invariants in item_tree.h.
#include "engine/item_tree.h"

#include <cassert>

#include "engine/item_tree_rebuild.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// True when `item` hangs in the tree: it is the root, or its parent points back at it. A detached
// item keeps its stale links, and its old parent no longer points at it.
bool IsLinked(const DefragContext* context, const FileItem* item) {
  const FileItem* parent = item->TreeUp;
  if (parent == nullptr) return context->ItemTreeRoot == item;
  return parent->TreeLeft == item || parent->TreeRight == item;
}

// Puts `replacement` (may be null) where `node` hangs under its parent, or makes it the root.
void ReplaceChild(DefragContext* context, FileItem* node, FileItem* replacement) {
  FileItem* parent = node->TreeUp;
  if (replacement != nullptr) replacement->TreeUp = parent;
  if (parent == nullptr) {
    context->ItemTreeRoot = replacement;
  } else if (parent->TreeLeft == node) {
    parent->TreeLeft = replacement;
  } else {
    parent->TreeRight = replacement;
  }
}

// The shape a rebalancing builds for n items: exactly the shape that folding the items into a
// chain and compressing it by rotations gives, built directly in one pass. With m the largest
// power of two not above n + 1 and k = n + 1 - m, the in-order positions 1, 3, ..., 2k - 1
// (counted from 0) are the leaves of the bottom level and the other m - 1 items form a perfect
// tree. Each bottom leaf hangs beside a leaf of the perfect tree: right of it when that leaf
// comes first in the walk, else left of it.
class BalancedBuilder {
 public:
  // `biggest` starts a chain along TreeLeft in descending order of the n items.
  BalancedBuilder(FileItem* biggest, uint64_t n) : next_(biggest) {
    uint64_t m = 1;
    while (m <= (n + 1) / 2) m *= 2;
    extras_ = n + 1 - m;
    baseCount_ = m - 1;
  }

  FileItem* Build() {
    FileItem* root = BuildPerfect(0, baseCount_);
    if (root != nullptr) root->TreeUp = nullptr;
    assert(next_ == nullptr);
    return root;
  }

 private:
  // Takes the next item of the chain, the greatest not yet placed.
  FileItem* Take() {
    FileItem* item = next_;
    next_ = item->TreeLeft;
    return item;
  }

  static void Link(FileItem* node, FileItem* left, FileItem* right) {
    node->TreeLeft = left;
    node->TreeRight = right;
    if (left != nullptr) left->TreeUp = node;
    if (right != nullptr) right->TreeUp = node;
  }

  // A leaf of the perfect tree; j is its index among the perfect tree's items (always even).
  FileItem* BuildLeaf(uint64_t j) {
    FileItem* right = j < extras_ ? Take() : nullptr;
    FileItem* node = Take();
    FileItem* left = (j >= 1 && j - 1 < extras_) ? Take() : nullptr;
    if (right != nullptr) Link(right, nullptr, nullptr);
    if (left != nullptr) Link(left, nullptr, nullptr);
    Link(node, left, right);
    return node;
  }

  // The perfect tree over base indices [low, high); greatest items first, as the chain gives
  // them.
  FileItem* BuildPerfect(uint64_t low, uint64_t high) {
    if (low == high) return nullptr;
    if (high - low == 1) return BuildLeaf(low);
    const uint64_t middle = low + (high - low) / 2;
    FileItem* right = BuildPerfect(middle + 1, high);
    FileItem* node = Take();
    FileItem* left = BuildPerfect(low, middle);
    Link(node, left, right);
    return node;
  }

  FileItem* next_;
  uint64_t extras_ = 0;
  uint64_t baseCount_ = 0;
};

// Threads the items into a chain along TreeLeft in descending order and returns the greatest.
// An upward walk never reads TreeLeft of an item it has passed, so the walk can overwrite it.
FileItem* ThreadDescending(FileItem* root, uint64_t* count) {
  FileItem* previous = nullptr;
  uint64_t n = 0;
  for (FileItem* item = TreeSmallest(root); item != nullptr;) {
    FileItem* next = TreeNext(item);
    item->TreeLeft = previous;
    previous = item;
    item = next;
    ++n;
  }
  *count = n;
  return previous;
}

}  // namespace

uint64_t LinkAtKey(DefragContext* context, FileItem* item) {
  const uint64_t key = GetItemLcn(item);
  FileItem* parent = nullptr;
  bool wentLeft = false;
  uint64_t depth = 0;
  for (FileItem* node = context->ItemTreeRoot; node != nullptr; ++depth) {
    parent = node;
    wentLeft = GetItemLcn(node) > key;
    node = wentLeft ? node->TreeLeft : node->TreeRight;
  }
  item->TreeLeft = nullptr;
  item->TreeRight = nullptr;
  HangUnder(context, parent, item, wentLeft);
  return depth;
}

void HangUnder(DefragContext* context, FileItem* parent, FileItem* child, bool left) {
  child->TreeUp = parent;
  if (parent == nullptr) {
    context->ItemTreeRoot = child;
  } else if (left) {
    parent->TreeLeft = child;
  } else {
    parent->TreeRight = child;
  }
}

void RebalanceItemTree(DefragContext* context) {
  if (context->ItemTreeRoot == nullptr) return;
  uint64_t n = 0;
  FileItem* biggest = ThreadDescending(context->ItemTreeRoot, &n);
  context->ItemTreeRoot = BalancedBuilder(biggest, n).Build();
}

}  // namespace zorbinax

extern "C" {

FileItem* TreeSmallest(FileItem* top) {
  if (top == nullptr) return nullptr;
  while (top->TreeLeft != nullptr) top = top->TreeLeft;
  return top;
}

FileItem* TreeBiggest(FileItem* top) {
  if (top == nullptr) return nullptr;
  while (top->TreeRight != nullptr) top = top->TreeRight;
  return top;
}

FileItem* TreeFirst(FileItem* top, int32_t direction) {
  return direction == 0 ? TreeSmallest(top) : TreeBiggest(top);
}

FileItem* TreeNext(FileItem* item) {
  if (item == nullptr) return nullptr;
  if (item->TreeRight != nullptr) return TreeSmallest(item->TreeRight);
  FileItem* parent = item->TreeUp;
  while (parent != nullptr && parent->TreeRight == item) {
    item = parent;
    parent = parent->TreeUp;
  }
  return parent;
}

FileItem* TreePrev(FileItem* item) {
  if (item == nullptr) return nullptr;
  if (item->TreeLeft != nullptr) return TreeBiggest(item->TreeLeft);
  FileItem* parent = item->TreeUp;
  while (parent != nullptr && parent->TreeLeft == item) {
    item = parent;
    parent = parent->TreeUp;
  }
  return parent;
}

FileItem* TreeNextPrev(FileItem* item, int32_t direction) {
  return direction == 0 ? TreeNext(item) : TreePrev(item);
}

void TreeInsert(DefragContext* context, FileItem* item) {
  if (item == nullptr) return;
  zorbinax::LinkAtKey(context, item);
  if (++context->InsertsSinceBalance < zorbinax::kInsertsPerBalance) return;
  context->InsertsSinceBalance = 0;
  zorbinax::RebuildBalanced(context);
}

void TreeDetach(DefragContext* context, FileItem* item) {
  using zorbinax::ReplaceChild;
  if (context->ItemTreeRoot == nullptr || item == nullptr) return;
  // Unlinking an item that is not in the tree would cut the tree apart at its stale links.
  if (!zorbinax::IsLinked(context, item)) return;
  FileItem* right = item->TreeRight;
  if (right == nullptr) {
    ReplaceChild(context, item, item->TreeLeft);
    return;
  }
  if (right->TreeLeft != nullptr) {
    FileItem* successor = TreeSmallest(right);
    ReplaceChild(context, successor, successor->TreeRight);
    successor->TreeRight = item->TreeRight;
    successor->TreeRight->TreeUp = successor;
    right = successor;
  }
  ReplaceChild(context, item, right);
  right->TreeLeft = item->TreeLeft;
  if (right->TreeLeft != nullptr) right->TreeLeft->TreeUp = right;
}

}  // extern "C"
