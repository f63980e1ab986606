// The extent index's heap; its contract is in extent_index.h.
#include "engine/extent_index.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/extent_walk.h"
#include "engine/mover.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Stale entries tolerated on top of twice the current ones, so small indexes never compact.
constexpr size_t kCompactionSlack = 4096;

// Calls visit for every non-virtual extent of the item, in VCN order.
template <typename Visit>
void ForEachExtentOf(FileItem* item, Visit visit) {
  ExtentWalk walk(item);
  ExtentPlace place{};
  while (walk.Next(&place)) visit(Extent{item, place.Extent->Lcn, place.Offset, place.Length});
}

}  // namespace

// Gathers in the tree's order; the items that add nothing take no stamp, which leaves the
// order of the stamps given the same.
ExtentIndex::ExtentIndex(DefragContext* context, bool highestFirst, uint64_t floor,
                         uint64_t scopeEnd)
    : highestFirst_(highestFirst), floor_(floor) {
  uint64_t limit = UINT64_MAX;  // the lowest extent of an item wholly at or above scopeEnd
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    if (!IsRelocatable(item)) continue;
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    ForEachExtentOf(item, [&lowest, &highest](const Extent& extent) {
      lowest = std::min(lowest, extent.lcn);
      highest = std::max(highest, extent.lcn);
    });
    if (lowest == UINT64_MAX || lowest > limit || highest < floor_) continue;
    if (scopeEnd != kNoScopeEnd && lowest >= scopeEnd) limit = lowest;
    uint64_t stamp = Restamp(item);
    ForEachExtentOf(item, [this, stamp, limit](const Extent& extent) {
      if (extent.lcn >= floor_ && extent.lcn <= limit)
        gathered_.push_back(MakeEntry(extent, stamp));
    });
  }
  std::erase_if(gathered_, [limit](const Entry& entry) { return entry.extent.lcn > limit; });
  SortGathered();
  compactedSize_ = gathered_.size();
}

// The extents that begin their items (at the item's first LCN, ItemOffset 0) came in the tree's
// order, which is the index's order among them (reversed for the highest first); only the
// others, the later extents of fragmented items, need a sort before the two are merged. An
// empty extent gives the next one ItemOffset 0 too, at another LCN: that one is a later one.
void ExtentIndex::SortGathered() {
  const After after{highestFirst_};
  auto before = [after](const Entry& a, const Entry& b) { return after(b, a); };
  auto beginsItem = [](const Entry& entry) {
    return entry.extent.offset == 0 && entry.extent.lcn == entry.itemLcn;
  };
  std::vector<Entry> later;
  std::copy_if(gathered_.begin(), gathered_.end(), std::back_inserter(later),
               [&beginsItem](const Entry& entry) { return !beginsItem(entry); });
  std::erase_if(gathered_, [&beginsItem](const Entry& entry) { return !beginsItem(entry); });
  if (highestFirst_) std::reverse(gathered_.begin(), gathered_.end());
  std::sort(later.begin(), later.end(), before);
  std::vector<Entry> merged;
  merged.reserve(gathered_.size() + later.size());
  std::merge(gathered_.begin(), gathered_.end(), later.begin(), later.end(),
             std::back_inserter(merged), before);
  gathered_ = std::move(merged);
}

Extent ExtentIndex::Top() {
  const After after{highestFirst_};
  while (next_ < gathered_.size() && !IsCurrent(gathered_[next_])) ++next_;
  while (!added_.empty() && !IsCurrent(added_.front())) {
    std::pop_heap(added_.begin(), added_.end(), after);
    added_.pop_back();
  }
  const Entry* first = next_ < gathered_.size() ? &gathered_[next_] : nullptr;
  if (!added_.empty() && (first == nullptr || after(*first, added_.front()))) {
    first = &added_.front();
  }
  return first != nullptr ? first->extent : Extent{};
}

void ExtentIndex::Refresh(FileItem* item) {
  uint64_t stamp = Restamp(item);
  if (!IsRelocatable(item)) return;
  ForEachExtentOf(item, [this, stamp](const Extent& extent) {
    // Below the floor it could never come to the top.
    if (extent.lcn < floor_) return;
    added_.push_back(MakeEntry(extent, stamp));
    std::push_heap(added_.begin(), added_.end(), After{highestFirst_});
  });
  if (gathered_.size() + added_.size() > 2 * compactedSize_ + kCompactionSlack) Compact();
}

bool ExtentIndex::After::operator()(const Entry& a, const Entry& b) const {
  if (a.extent.lcn != b.extent.lcn) {
    return highestFirst ? a.extent.lcn < b.extent.lcn : a.extent.lcn > b.extent.lcn;
  }
  if (a.itemLcn != b.itemLcn || a.stamp != b.stamp) {
    bool aFirstInTree = a.itemLcn != b.itemLcn ? a.itemLcn < b.itemLcn : a.stamp < b.stamp;
    return highestFirst ? aFirstInTree : !aFirstInTree;
  }
  return a.extent.offset > b.extent.offset;
}

ExtentIndex::Entry ExtentIndex::MakeEntry(const Extent& extent, uint64_t stamp) const {
  return Entry{extent, GetItemLcn(extent.item), stamp};
}

void ExtentIndex::Compact() {
  auto stale = [this](const Entry& entry) { return !IsCurrent(entry); };
  gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<ptrdiff_t>(next_));
  next_ = 0;
  std::erase_if(gathered_, stale);
  std::erase_if(added_, stale);
  std::make_heap(added_.begin(), added_.end(), After{highestFirst_});
  compactedSize_ = gathered_.size() + added_.size();
}

bool ExtentIndex::IsCurrent(const Entry& entry) const {
  const FileItem* item = entry.extent.item;
  return entry.stamp == stamps_.find(item)->second && IsRelocatable(item) &&
         entry.extent.lcn >= floor_;
}

}  // namespace zorbinax
