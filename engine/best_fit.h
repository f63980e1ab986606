// Best-fit search: the item (or set of items) that best fills a gap, and the index of the items
// above a gap that keeps a run of searches from scanning the whole tree each time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/item_place.h"
#include "engine/items_below_index.h"
#include "zorbinax/records.h"

namespace zorbinax {

inline constexpr int AnyZone = 3;
// The perfect-fit search's limits: levels, milliseconds from the outer call, and the partial
// fits after which it builds the table of fillable rests (a search that answers sooner never
// pays for the table).
inline constexpr int kBestFitMaxDepth = 100;
inline constexpr int64_t kBestFitSearchMs = 500;
inline constexpr int kBestFitPartialFitsBeforeTable = 64;

// The item to move into [gapBegin, gapEnd): the first of exactly the gap's size, else with
// perfectFit the largest item of a set of strictly decreasing sizes that fills the gap (searched
// depth first within the limits above; after its first partial fits a level whose rest no set
// of smaller items fills returns none at once), else the largest that fits; null when none
// qualifies, a limit is hit or a stop is requested. Candidates lie above the gap (itemsAbove 1)
// or below it (0), are movable, of the zone (or AnyZone) and smaller than smallerThan if given.
// Moves nothing. Outer calls pass deadline 0 and depth 0.
FileItem* FindBestFit(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                      int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline, int depth);

// The movable items of one zone that start at or above a bound, indexed by size and tree place:
// what a scan of the tree from its highest item down to the bound meets. Contract:
//  1. The bound only rises (RaiseBound); items below it leave the index for good.
//  2. After every move of an item, successful or not, Refresh(item) is called; nothing else
//     changes an item's place or flags while the index is in use.
//  3. Items may share their first LCN (hard links). Their place is the tree's: the one inserted
//     last lies highest, and the mover re-inserts every item it moves after its equals, so a
//     refreshed item goes above the items that share its LCN.
// Zone rule: with forBestFit the best-fit search's own (boot-layout files count as zone 0),
// else the placement rule (directories 0, space hogs 2, others 1).
class ItemsAboveIndex {
 public:
  ItemsAboveIndex(DefragContext* context, int zone, bool forBestFit, uint64_t bound);

  void RaiseBound(uint64_t bound);
  void Refresh(FileItem* item);

  // Clusters of every item in the index.
  uint64_t Clusters() const { return clusters_; }
  // The first item in scan order (the highest) with exactly this many clusters, or null.
  FileItem* HighestOfSize(uint64_t clusters) const;
  // The largest item with at most this many clusters, the highest of equals; or null.
  FileItem* LargestUpTo(uint64_t clusters) const;
  // The distinct sizes of the items in the index, ascending and at most `clusters`.
  std::vector<uint64_t> SizesUpTo(uint64_t clusters) const;

 private:
  using Place = ItemPlace;
  using Entry = PlacedItem;
  bool Belongs(const FileItem* item) const;
  void Add(FileItem* item, int64_t rank);
  void Remove(Place place);

  int zone_;
  bool forBestFit_;
  uint64_t bound_;
  uint64_t clusters_ = 0;
  // Ranks of refreshed items count up from 1, above the ranks of the first gathering (below 0).
  int64_t lastRank_ = 0;
  std::map<Place, Entry> byPlace_;
  std::map<uint64_t, std::set<Place>> bySize_;  // clusters -> places
  std::unordered_map<const FileItem*, Place> placeOf_;
};

// FindBestFit for items of the index's zone above the gap; the index's bound is the gap's end.
FileItem* FindBestFitAbove(DefragContext* context, const ItemsAboveIndex& candidates,
                           uint64_t gapBegin, uint64_t gapEnd, int perfectFit);

// FindBestFit for the items of any zone below the gap (move up); the index's bound is at or above
// the gap's end.
FileItem* FindBestFitBelow(DefragContext* context, const ItemsBelowIndex& candidates,
                           uint64_t gapBegin, uint64_t gapEnd, int perfectFit);

}  // namespace zorbinax
