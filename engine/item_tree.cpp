// The item tree: an intrusive binary search tree of FileItems keyed by GetItemLcn.
//
// Invariants (between calls):
//  1. The in-order walk visits keys in ascending order, equal keys in the order in which they
//     were last inserted. TreeInsert sends equal keys right; a rebalancing may leave some on
//     the left, which keeps the walk unchanged.
//  2. X->TreeLeft->TreeUp == X and X->TreeRight->TreeUp == X; the root's TreeUp is null and the
//     root is context->ItemTreeRoot.
// Walks use only the links; nothing here allocates.
#include "engine/item_tree.h"

#include <cassert>

#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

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

// X's right child R takes X's place; R's left subtree becomes X's right; X becomes R's left.
void RotateLeft(DefragContext* context, FileItem* x) {
  FileItem* r = x->TreeRight;
  assert(r != nullptr);
  ReplaceChild(context, x, r);
  x->TreeRight = r->TreeLeft;
  if (x->TreeRight != nullptr) x->TreeRight->TreeUp = x;
  r->TreeLeft = x;
  x->TreeUp = r;
}

// P's left child X takes P's place; X's right subtree becomes P's left; P becomes X's right.
void RotateRight(DefragContext* context, FileItem* p) {
  FileItem* x = p->TreeLeft;
  assert(x != nullptr);
  ReplaceChild(context, p, x);
  p->TreeLeft = x->TreeRight;
  if (p->TreeLeft != nullptr) p->TreeLeft->TreeUp = p;
  x->TreeRight = p;
  p->TreeUp = x;
}

// Rotates every right link away, leaving a chain along TreeLeft from the greatest key (the
// root) down to the smallest, which is returned; *count receives the number of items.
FileItem* FlattenToLeftChain(DefragContext* context, uint64_t* count) {
  FileItem* lowest = nullptr;
  uint64_t n = 0;
  FileItem* x = context->ItemTreeRoot;
  while (x != nullptr) {
    if (x->TreeRight != nullptr) {
      FileItem* r = x->TreeRight;
      RotateLeft(context, x);
      x = r;
      continue;
    }
    ++n;
    lowest = x;
    x = x->TreeLeft;
  }
  *count = n;
  return lowest;
}

uint64_t LargestPowerOfTwoNotAbove(uint64_t value) {
  uint64_t m = 1;
  while (m <= value / 2) m *= 2;
  return m;
}

// Folds the chain into a tree of minimal height: a first pass of k = n + 1 - m rotations at
// the bottom, then passes that halve the chain from the bottom up until one node is left.
void CompressLeftChain(DefragContext* context, FileItem* lowest, uint64_t n) {
  int64_t k = static_cast<int64_t>(n + 1 - LargestPowerOfTwoNotAbove(n + 1));
  FileItem* start = lowest;
  while (true) {
    if (k <= 0) start = start->TreeUp;
    if (start == nullptr) return;
    FileItem* x = start;
    while (x != nullptr) {
      FileItem* p = x->TreeUp;
      if (p == nullptr) break;
      RotateRight(context, p);
      --k;
      x = x->TreeUp;
      if (k == 0) break;
    }
  }
}

}  // namespace

void RebalanceItemTree(DefragContext* context) {
  if (context->ItemTreeRoot == nullptr) return;
  uint64_t n = 0;
  FileItem* lowest = FlattenToLeftChain(context, &n);
  CompressLeftChain(context, lowest, n);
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
  const uint64_t key = GetItemLcn(item);
  FileItem* parent = nullptr;
  bool wentLeft = false;
  for (FileItem* node = context->ItemTreeRoot; node != nullptr;) {
    parent = node;
    wentLeft = GetItemLcn(node) > key;
    node = wentLeft ? node->TreeLeft : node->TreeRight;
  }
  item->TreeUp = parent;
  item->TreeLeft = nullptr;
  item->TreeRight = nullptr;
  if (parent == nullptr) {
    context->ItemTreeRoot = item;
  } else if (wentLeft) {
    parent->TreeLeft = item;
  } else {
    parent->TreeRight = item;
  }
  if (++context->InsertsSinceBalance < zorbinax::kInsertsPerBalance) return;
  context->InsertsSinceBalance = 0;
  zorbinax::RebalanceItemTree(context);
}

void TreeDetach(DefragContext* context, FileItem* item) {
  using zorbinax::ReplaceChild;
  if (context->ItemTreeRoot == nullptr || item == nullptr) return;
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
