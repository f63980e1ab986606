// The engine's own reinsertions: the mover takes an item out of the tree before it moves it and
// puts it back afterwards, a million times in an Action on a large volume. Rebuilding the whole
// tree every 1000th of those (TreeInsert's rule) costs more than the moves' own descents, so a
// reinsertion rebuilds only the smallest subtree that became too deep for its size.
//
// Contract:
//  1. The item lands at the same place of the in-order walk as with TreeInsert (after every item
//     of smaller or equal key), so every walk, and every decision made from one, is the same;
//     only the shape of the tree between rebuilds differs.
//  2. Depth bound: after the call no item inserted this way lies deeper than about 2*log2(n) + 4
//     for n items (a subtree is rebuilt when the new item's depth passes that bound).
//  3. InsertsSinceBalance is left alone; TreeInsert keeps its rule for every other caller.
// The engine's thread only.
#pragma once

#include "zorbinax/records.h"

namespace zorbinax {

// Puts item back into the tree at its key. REQUIRES: item is in no tree.
void ReinsertItem(DefragContext* context, FileItem* item);

}  // namespace zorbinax
