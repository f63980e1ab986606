// The move-up index of the items below a bound; contract in items_below_index.h.
#include "engine/items_below_index.h"

#include <cassert>
#include <limits>

#include "zorbinax/zorbinax.h"

namespace zorbinax {

// Gathers the movable items up to a bound once, then answers questions about fitting sizes and
// cluster totals from ordered maps instead of tree walks. Add and Remove are the two places that
// change the maps and both totals, and the constructor, LowerBound and Refresh all work through
// them. An item's place, its first LCN plus a rank, links the maps: placeOf_ finds it, byPlace_
// holds the item, and bySize_ groups the candidates' places.
ItemsBelowIndex::ItemsBelowIndex(DefragContext* context, uint64_t bound) : bound_(bound) {
  // The scan meets the items from the bottom up, so of items sharing an LCN the first met ranks
  // lowest; every refreshed item ranks above them all.
  int64_t rank = std::numeric_limits<int64_t>::min() / 2;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    // The walk runs in LCN order, so the first item past the bound ends it; one starting exactly
    // at the bound stays in.
    if (GetItemLcn(item) > bound_) break;
    if (!item->IsUnmovable && !item->IsExcluded) Add(item, ++rank);
  }
}

void ItemsBelowIndex::LowerBound(uint64_t bound) {
  if (bound >= bound_) return;
  bound_ = bound;
  while (!byPlace_.empty() && std::prev(byPlace_.end())->first.lcn > bound_) {
    Remove(std::prev(byPlace_.end())->first);
  }
}

void ItemsBelowIndex::Refresh(FileItem* item) {
  // The item has already moved, so its old entry is found through the remembered place, not its
  // present LCN.
  auto known = placeOf_.find(item);
  if (known != placeOf_.end()) Remove(known->second);
  if (item->IsUnmovable || item->IsExcluded || GetItemLcn(item) > bound_) return;
  Add(item, ++lastRank_);
}

uint64_t ItemsBelowIndex::ClustersBelow(uint64_t end) const {
  uint64_t sum = clusters_;
  // The smallest rank puts the search before every item at `end`, so those are subtracted too.
  // With 4, 6 and 5 clusters at LCN 10, 20 and 30, end 20 gives 15 - 6 - 5 = 4.
  for (auto it = byPlace_.lower_bound(Place{end, std::numeric_limits<int64_t>::min()});
       it != byPlace_.end(); ++it) {
    sum -= it->second.clusters;
  }
  return sum;
}

uint64_t ItemsBelowIndex::CandidateClustersUpTo(uint64_t begin) const {
  uint64_t sum = candidateClusters_;
  // Here the largest rank keeps items at `begin` in the sum: the same three as candidates give 10
  // for begin 20.
  for (auto it = byPlace_.upper_bound(Place{begin, std::numeric_limits<int64_t>::max()});
       it != byPlace_.end(); ++it) {
    if (it->second.candidate) sum -= it->second.clusters;
  }
  return sum;
}

FileItem* ItemsBelowIndex::LowestOfSize(uint64_t clusters, uint64_t begin) const {
  auto size = bySize_.find(clusters);
  if (size == bySize_.end()) return nullptr;
  // A size's set is never empty, because Remove erases the size along with its last place.
  const Place& lowest = *size->second.begin();
  return lowest.lcn <= begin ? byPlace_.at(lowest).item : nullptr;
}

FileItem* ItemsBelowIndex::LargestUpTo(uint64_t clusters, uint64_t begin) const {
  // Sizes whose lowest item lies above `begin` have no candidate; normally the first size
  // tried has one, as no item starts inside the gap being filled.
  for (auto size = bySize_.upper_bound(clusters); size != bySize_.begin();) {
    --size;
    const Place& lowest = *size->second.begin();
    if (lowest.lcn <= begin) return byPlace_.at(lowest).item;
  }
  return nullptr;
}

std::vector<uint64_t> ItemsBelowIndex::SizesUpTo(uint64_t clusters, uint64_t begin) const {
  std::vector<uint64_t> sizes;
  for (auto size = bySize_.begin(); size != bySize_.end() && size->first <= clusters; ++size) {
    if (size->second.begin()->lcn <= begin) sizes.push_back(size->first);
  }
  return sizes;
}

bool ItemsBelowIndex::IsCandidate(const FileItem* item, uint64_t lcn) {
  return item->AllocatedClusters != 0 && lcn != 0;
}

void ItemsBelowIndex::Add(FileItem* item, int64_t rank) {
  const uint64_t lcn = GetItemLcn(item);
  const Place place{lcn, rank};
  const bool candidate = IsCandidate(item, lcn);
  // The entry keeps its own copy of the size and candidate flag, so Remove subtracts what was
  // added even if the item's clusters have changed since.
  const bool added =
      byPlace_.emplace(place, Entry{item, item->AllocatedClusters, candidate}).second;
  assert(added);
  (void)added;
  placeOf_[item] = place;
  clusters_ += item->AllocatedClusters;
  if (!candidate) return;
  bySize_[item->AllocatedClusters].insert(place);
  candidateClusters_ += item->AllocatedClusters;
}

// The place is passed by value because callers hand in one stored in a map entry that this call
// erases.
void ItemsBelowIndex::Remove(Place place) {
  auto entry = byPlace_.find(place);
  assert(entry != byPlace_.end());
  if (entry->second.candidate) {
    auto size = bySize_.find(entry->second.clusters);
    size->second.erase(place);
    if (size->second.empty()) bySize_.erase(size);
    candidateClusters_ -= entry->second.clusters;
  }
  placeOf_.erase(entry->second.item);
  clusters_ -= entry->second.clusters;
  byPlace_.erase(entry);
}

}  // namespace zorbinax
