// Bulk insertion of the analysed items; contract in analysis_insertions.h.
#include "engine/analysis_insertions.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/item_tree.h"
#include "engine/item_tree_rebuild.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

thread_local AnalysisInsertions* t_open = nullptr;

// The tree's items and the gathered ones in one ascending sequence, each gathered item after the
// tree's items of equal key (they were inserted later), as a chain along TreeLeft from the
// greatest: a valid tree for the rebuild to reshape.
void LinkAsChain(DefragContext* context, std::vector<std::pair<uint64_t, FileItem*>>& gathered) {
  FileItem* chainTop = nullptr;
  // Ascending merge; each item goes on top of the chain. An upward walk never reads TreeLeft of
  // an item it has passed, so the merge writes only TreeLeft and the other links come after.
  FileItem* inTree = TreeFirst(context->ItemTreeRoot, 0);
  size_t next = 0;
  while (inTree != nullptr || next < gathered.size()) {
    FileItem* item;
    if (inTree != nullptr &&
        (next == gathered.size() || GetItemLcn(inTree) <= gathered[next].first)) {
      item = inTree;
      inTree = TreeNext(inTree);
    } else {
      item = gathered[next++].second;
    }
    item->TreeLeft = chainTop;
    chainTop = item;
  }
  FileItem* parent = nullptr;
  for (FileItem* item = chainTop; item != nullptr; parent = item, item = item->TreeLeft) {
    item->TreeUp = parent;
    item->TreeRight = nullptr;
  }
  context->ItemTreeRoot = chainTop;
}

// Inserts one by one: the rule itself, needing no memory.
void InsertEach(DefragContext* context, const std::vector<FileItem*>& items, size_t from) {
  for (size_t i = from; i < items.size(); ++i) TreeInsert(context, items[i]);
}

}  // namespace

AnalysisInsertions::AnalysisInsertions(DefragContext* context)
    : context_(context), previous_(t_open) {
  t_open = this;
}

AnalysisInsertions::~AnalysisInsertions() {
  Flush();
  t_open = previous_;
}

void AnalysisInsertions::Flush() {
  const size_t count = items_.size();
  const size_t pendingBefore = static_cast<size_t>(context_->InsertsSinceBalance);
  const size_t total = pendingBefore + count;
  if (total < static_cast<size_t>(kInsertsPerBalance)) {
    InsertEach(context_, items_, 0);
    items_.clear();
    return;
  }
  // The items up to the rule's last rebuild; the rest are inserted after it.
  const size_t rebuilt = total / kInsertsPerBalance * kInsertsPerBalance - pendingBefore;
  std::vector<std::pair<uint64_t, FileItem*>> keyed;
  try {
    keyed.reserve(rebuilt);
  } catch (const std::bad_alloc&) {
    InsertEach(context_, items_, 0);
    items_.clear();
    return;
  }
  for (size_t i = 0; i < rebuilt; ++i) keyed.emplace_back(GetItemLcn(items_[i]), items_[i]);
  // Equal keys keep their insertion order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  LinkAsChain(context_, keyed);
  RebuildBalanced(context_);
  context_->InsertsSinceBalance = 0;
  InsertEach(context_, items_, rebuilt);
  items_.clear();
}

void InsertAnalysedItem(DefragContext* context, FileItem* item) {
  AnalysisInsertions* open = t_open;
  if (open == nullptr || open->context_ != context) {
    TreeInsert(context, item);
    return;
  }
  try {
    open->items_.push_back(item);
  } catch (const std::bad_alloc&) {
    open->Flush();
    TreeInsert(context, item);
  }
}

void FlushAnalysedItems(DefragContext* context) {
  if (t_open != nullptr && t_open->context_ == context) t_open->Flush();
}

}  // namespace zorbinax
