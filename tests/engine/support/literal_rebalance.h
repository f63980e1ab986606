// The item tree's rebalancing done literally by rotations, as its definition reads: fold the
// tree into a chain along TreeLeft, then compress it bottom-up. The engine builds the same shape
// faster; tests compare its result with this one, link by link.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax::testing {

namespace literal {

inline void ReplaceChild(DefragContext* context, FileItem* node, FileItem* replacement) {
  FileItem* parent = node->TreeUp;
  replacement->TreeUp = parent;
  if (parent == nullptr) {
    context->ItemTreeRoot = replacement;
  } else if (parent->TreeLeft == node) {
    parent->TreeLeft = replacement;
  } else {
    parent->TreeRight = replacement;
  }
}

inline void RotateLeft(DefragContext* context, FileItem* x) {
  FileItem* r = x->TreeRight;
  ReplaceChild(context, x, r);
  x->TreeRight = r->TreeLeft;
  if (x->TreeRight != nullptr) x->TreeRight->TreeUp = x;
  r->TreeLeft = x;
  x->TreeUp = r;
}

inline void RotateRight(DefragContext* context, FileItem* p) {
  FileItem* x = p->TreeLeft;
  ReplaceChild(context, p, x);
  p->TreeLeft = x->TreeRight;
  if (p->TreeLeft != nullptr) p->TreeLeft->TreeUp = p;
  x->TreeRight = p;
  p->TreeUp = x;
}

inline void Rebalance(DefragContext* context) {
  FileItem* lowest = nullptr;
  int64_t n = 0;
  for (FileItem* x = context->ItemTreeRoot; x != nullptr;) {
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
  int64_t m = 1;
  while (m * 2 <= n + 1) m *= 2;
  int64_t k = n + 1 - m;
  FileItem* start = lowest;
  while (true) {
    if (k <= 0) start = start == nullptr ? nullptr : start->TreeUp;
    if (start == nullptr) return;
    for (FileItem* x = start; x != nullptr;) {
      FileItem* p = x->TreeUp;
      if (p == nullptr) break;
      RotateRight(context, p);
      --k;
      x = x->TreeUp;
      if (k == 0) break;
    }
  }
}

}  // namespace literal

}  // namespace zorbinax::testing
