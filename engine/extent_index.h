// The extents of the eligible items ordered by LCN, for forced fill (highest first) and Vacate
// (lowest first), kept current through the moves instead of gathered by a visit of every extent
// at every step. A zone sort keeps one for all its Vacate calls, so a call costs what it takes
// and not a visit of the whole volume.
//
// Contract:
//  1. Refresh(item) follows every move attempt of an item; the mover changes only the item it
//     moves (its extents, or its flags when the move fails), so nothing else goes stale.
//  2. The floor only rises; extents below it are never delivered again.
//  3. An entry is current while its item is eligible, its stamp is the item's and it lies at or
//     above the floor; Top drops the stale entries it meets, and a compaction drops them all
//     once they outnumber the current ones, so the index stays within about twice the extents
//     of the volume however often the same item moves. A stale entry never becomes current
//     again (a stamp is never given twice, the flags are never cleared, the floor only rises).
//  4. Extents that share an LCN (items that share clusters, such as hard links) are taken in the
//     order of the visit: the items in the tree's order (downwards for the highest first,
//     upwards for the lowest first), then the extents of one item in VCN order. The tree places
//     an item by its first LCN and, among equals, after the items inserted before it; the mover
//     re-inserts every item it moves, so a refreshed item's stamp places it after its equals.
//  5. The extents gathered at the start are kept sorted and read in order, which is cheap even
//     when they do not fit in the caches; those that moves bring go into a heap beside them, and
//     Top takes the first of the two.
// The engine's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

// One on-disk extent of an item, with its position inside the item (ItemOffset).
struct Extent {
  FileItem* item = nullptr;
  uint64_t lcn = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t End() const { return lcn + length; }
};

class ExtentIndex {
 public:
  // Every eligible extent at or above the floor.
  ExtentIndex(DefragContext* context, bool highestFirst, uint64_t floor)
      : ExtentIndex(context, highestFirst, floor, kNoScopeEnd) {}

  // Lowest first, for a caller that reads Top only while the floor lies below scopeEnd and ends
  // once it takes an extent at or above it: only the extents that can come to the top then.
  // The lowest extent of an item lying wholly at or above scopeEnd stays current until that item
  // is taken, so nothing above it can come first; every extent up to the lowest such extent is
  // kept, and every extent an item gains later comes in through Refresh as before.
  ExtentIndex(DefragContext* context, uint64_t floor, uint64_t scopeEnd)
      : ExtentIndex(context, false, floor, scopeEnd) {}

  // The first extent in the index's order at or above the floor; item null when none is left.
  Extent Top();

  // Extents below the floor are no longer wanted.
  void RaiseFloor(uint64_t floor) { floor_ = floor_ > floor ? floor_ : floor; }
  uint64_t Floor() const { return floor_; }

  // Leaves the item's extents out until the next Refresh.
  void Drop(FileItem* item) { Restamp(item); }

  // Takes the item's current extents after it was moved (or its move failed).
  void Refresh(FileItem* item);

 private:
  static constexpr uint64_t kNoScopeEnd = UINT64_MAX;

  ExtentIndex(DefragContext* context, bool highestFirst, uint64_t floor, uint64_t scopeEnd);

  struct Entry {
    Extent extent;
    uint64_t itemLcn;  // the item's first LCN when the entry was made: its place in the tree
    uint64_t stamp;    // its place among the items sharing that LCN, and its currency
  };
  // Heap order: true when a comes after b in the index's order.
  struct After {
    bool highestFirst;
    bool operator()(const Entry& a, const Entry& b) const;
  };

  uint64_t Restamp(FileItem* item) { return stamps_[item] = ++lastStamp_; }
  Entry MakeEntry(const Extent& extent, uint64_t stamp) const;
  void SortGathered();
  void Compact();
  bool IsCurrent(const Entry& entry) const;

  bool highestFirst_;
  uint64_t floor_;
  std::vector<Entry> gathered_;  // in the index's order; the ones before next_ are passed
  size_t next_ = 0;
  std::vector<Entry> added_;  // a heap under After: the first in the index's order on top
  std::unordered_map<const FileItem*, uint64_t> stamps_;
  uint64_t lastStamp_ = 0;
  size_t compactedSize_ = 0;  // entries after the last compaction (or the first gathering)
};

}  // namespace zorbinax
