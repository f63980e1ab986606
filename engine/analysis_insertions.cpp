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

// The tree's items and the gathered ones (sorted) in one ascending sequence, each gathered item
// after the tree's items of equal key: they were inserted later.
void MergeInOrder(DefragContext* context,
                  const std::vector<std::pair<uint64_t, FileItem*>>& gathered,
                  std::vector<FileItem*>* inOrder) {
  FileItem* inTree = TreeFirst(context->ItemTreeRoot, 0);
  size_t next = 0;
  while (inTree != nullptr || next < gathered.size()) {
    if (inTree != nullptr &&
        (next == gathered.size() || GetItemLcn(inTree) <= gathered[next].first)) {
      inOrder->push_back(inTree);
      inTree = TreeNext(inTree);
    } else {
      inOrder->push_back(gathered[next++].second);
    }
  }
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
  std::vector<FileItem*> inOrder;
  try {
    keyed.reserve(rebuilt);
    for (size_t i = 0; i < rebuilt; ++i) keyed.emplace_back(GetItemLcn(items_[i]), items_[i]);
    // Equal keys keep their insertion order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    inOrder.reserve(rebuilt);
    MergeInOrder(context_, keyed, &inOrder);
  } catch (const std::bad_alloc&) {
    // Without the memory for the bulk build the rule itself is followed, item by item.
    InsertEach(context_, items_, 0);
    items_.clear();
    return;
  }
  LinkBalanced(context_, inOrder.data(), inOrder.size());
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
