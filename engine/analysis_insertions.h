// The analysis's insertions into the item tree, gathered and made in bulk: the tree left behind
// is link for link the one that inserting every item with TreeInsert would leave, without the
// descents and the whole-tree rebuild of every 1000th insertion along the way.
//
// Contract:
//  1. While an AnalysisInsertions scope is open, InsertAnalysedItem only gathers the item; Flush
//     (and the end of the scope) puts every gathered item into the tree. Without a scope it is
//     TreeInsert.
//  2. The result of a flush: the rule's last rebuild (at the last multiple of 1000 insertions)
//     is built directly from the items sorted by key, equal keys in insertion order, and the
//     items after it are inserted one by one; InsertsSinceBalance ends as the rule leaves it.
//  3. Between two flushes the gathered items are in no tree: whoever walks the tree (a repaint,
//     a callback) flushes first, or sees the tree as of the last flush.
// The engine's thread only.
#pragma once

#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

class AnalysisInsertions {
 public:
  explicit AnalysisInsertions(DefragContext* context);
  ~AnalysisInsertions();
  AnalysisInsertions(const AnalysisInsertions&) = delete;
  AnalysisInsertions& operator=(const AnalysisInsertions&) = delete;

  void Flush();

 private:
  friend void InsertAnalysedItem(DefragContext* context, FileItem* item);
  friend void FlushAnalysedItems(DefragContext* context);

  DefragContext* context_;
  AnalysisInsertions* previous_;
  std::vector<FileItem*> items_;
};

// TreeInsert, or gathering for the open scope of this context.
void InsertAnalysedItem(DefragContext* context, FileItem* item);

// Flushes the open scope of this context, if any.
void FlushAnalysedItems(DefragContext* context);

}  // namespace zorbinax
