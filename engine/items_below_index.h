// The movable items below a bound, for move up: what an upward scan of the tree from its lowest
// item meets before it passes the bound, indexed by size and tree place, so that neither the
// best-fit search nor the count of what could fill a gap walks the tree for every gap.
//
// Contract (the mirror of ItemsAboveIndex in best_fit.h):
//  1. The bound only falls (LowerBound); items above it leave the index for good, since move up
//     never takes an item from above the gap it fills.
//  2. After every move of an item, successful or not, Refresh(item) is called; nothing else
//     changes an item's place or flags while the index is in use.
//  3. Items may share their first LCN. Their place is the tree's: the one inserted last lies
//     highest, and the mover re-inserts every item it moves after its equals, so a refreshed
//     item goes above the items that share its LCN; an upward scan meets the lowest place first.
// Every zone counts (move up takes candidates of any zone).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/item_place.h"
#include "zorbinax/records.h"

namespace zorbinax {

class ItemsBelowIndex {
 public:
  ItemsBelowIndex(DefragContext* context, uint64_t bound);

  void LowerBound(uint64_t bound);
  void Refresh(FileItem* item);

  // Clusters of the movable items that start below `end` (items without clusters on disk
  // included, as the count of what could fill a gap takes them). REQUIRES: end <= the bound.
  uint64_t ClustersBelow(uint64_t end) const;
  // The best-fit search's candidates start at or below `begin`, have clusters and a first LCN
  // other than 0. Their clusters; the first in scan order (the lowest) of exactly `clusters`;
  // the largest with at most `clusters`, the lowest of equals. REQUIRES: begin <= the bound.
  uint64_t CandidateClustersUpTo(uint64_t begin) const;
  FileItem* LowestOfSize(uint64_t clusters, uint64_t begin) const;
  FileItem* LargestUpTo(uint64_t clusters, uint64_t begin) const;
  // The distinct sizes, ascending and at most `clusters`, of the candidates at or below `begin`.
  std::vector<uint64_t> SizesUpTo(uint64_t clusters, uint64_t begin) const;

 private:
  using Place = ItemPlace;
  using Entry = PlacedItem;
  static bool IsCandidate(const FileItem* item, uint64_t lcn);
  void Add(FileItem* item, int64_t rank);
  void Remove(Place place);

  uint64_t bound_;
  uint64_t clusters_ = 0;
  uint64_t candidateClusters_ = 0;
  // Ranks of the first gathering count up from far below 0; refreshed items from 1.
  int64_t lastRank_ = 0;
  std::map<Place, Entry> byPlace_;
  std::map<uint64_t, std::set<Place>> bySize_;  // candidates only: clusters -> places
  std::unordered_map<const FileItem*, Place> placeOf_;
};

}  // namespace zorbinax
