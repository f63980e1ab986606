// Forced fill (pack data towards the start of the volume, one gap-sized bite of the highest
// extent at a time) and Vacate (clear a stretch for the zone sort by moving every item with an
// extent there to gaps beyond the zone).
#include "engine/forced_fill.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/run_state.h"
#include "engine/free_space_reserve.h"
#include "engine/gap_finder.h"
#include "engine/mover.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kForcedFillPhase = 3;
constexpr uint64_t kMinimumVacateSlack = 65536;
// Items refused in a row at one gap before forced fill holds the gap to blame and passes the
// refused bite.
constexpr size_t kMaxRefusedInARow = 5;

// One on-disk extent of an item, with its position inside the item (ItemOffset).
struct Extent {
  FileItem* item = nullptr;
  uint64_t lcn = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t End() const { return lcn + length; }
};

// Calls visit for every non-virtual extent of the item, in VCN order.
template <typename Visit>
void ForEachExtentOf(FileItem* item, Visit visit) {
  ExtentWalk walk(item);
  ExtentPlace place{};
  while (walk.Next(&place)) visit(Extent{item, place.Extent->Lcn, place.Offset, place.Length});
}

// The eligible extents ordered by LCN (highest or lowest first), as a fresh visit of every
// extent would find them, kept current instead of visited at every step. Contract:
//  1. Refresh(item) follows every move attempt of an item; the mover changes only the item it
//     moves (its extents, or its flags when the move fails), so nothing else goes stale.
//  2. The floor only rises; extents below it are never delivered again.
//  3. An entry is current while its item is eligible, its stamp is the item's and it lies at or
//     above the floor; Top drops the stale entries it meets, and a compaction drops them all
//     once they outnumber the current ones, so the index stays within about twice the extents
//     of the volume however often the same item moves.
//  4. Extents that share an LCN (items that share clusters, such as hard links) are taken in the
//     order of the visit: the items in the tree's order (downwards for the highest first,
//     upwards for the lowest first), then the extents of one item in VCN order. The tree places
//     an item by its first LCN and, among equals, after the items inserted before it; the mover
//     re-inserts every item it moves, so a refreshed item's stamp places it after its equals.
class ExtentIndex {
 public:
  ExtentIndex(DefragContext* context, bool highestFirst, uint64_t floor)
      : highestFirst_(highestFirst), floor_(floor) {
    for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
         item = TreeNext(item)) {
      if (!IsRelocatable(item)) continue;
      uint64_t stamp = Restamp(item);
      ForEachExtentOf(item, [this, stamp](const Extent& extent) {
        if (extent.lcn >= floor_) Add(extent, stamp);
      });
    }
    std::make_heap(entries_.begin(), entries_.end(), After{highestFirst_});
    compactedSize_ = entries_.size();
  }

  // The first extent in the index's order at or above the floor; item null when none is left.
  Extent Top() {
    while (!entries_.empty() && !IsCurrent(entries_.front())) {
      std::pop_heap(entries_.begin(), entries_.end(), After{highestFirst_});
      entries_.pop_back();
    }
    return entries_.empty() ? Extent{} : entries_.front().extent;
  }

  // Extents below the floor are no longer wanted.
  void RaiseFloor(uint64_t floor) { floor_ = std::max(floor_, floor); }

  // Leaves the item's extents out until the next Refresh.
  void Drop(FileItem* item) { Restamp(item); }

  // Takes the item's current extents after it was moved (or its move failed).
  void Refresh(FileItem* item) {
    uint64_t stamp = Restamp(item);
    if (!IsRelocatable(item)) return;
    ForEachExtentOf(item, [this, stamp](const Extent& extent) {
      Add(extent, stamp);
      std::push_heap(entries_.begin(), entries_.end(), After{highestFirst_});
    });
    if (entries_.size() > 2 * compactedSize_ + kCompactionSlack) Compact();
  }

 private:
  // Stale entries tolerated on top of twice the current ones, so small indexes never compact.
  static constexpr size_t kCompactionSlack = 4096;

  struct Entry {
    Extent extent;
    uint64_t itemLcn;  // the item's first LCN when the entry was made: its place in the tree
    uint64_t stamp;    // its place among the items sharing that LCN, and its currency
  };
  // Heap order: true when a comes after b in the index's order.
  struct After {
    bool highestFirst;
    bool operator()(const Entry& a, const Entry& b) const {
      if (a.extent.lcn != b.extent.lcn) {
        return highestFirst ? a.extent.lcn < b.extent.lcn : a.extent.lcn > b.extent.lcn;
      }
      if (a.itemLcn != b.itemLcn || a.stamp != b.stamp) {
        bool aFirstInTree = a.itemLcn != b.itemLcn ? a.itemLcn < b.itemLcn : a.stamp < b.stamp;
        return highestFirst ? aFirstInTree : !aFirstInTree;
      }
      return a.extent.offset > b.extent.offset;
    }
  };

  uint64_t Restamp(FileItem* item) { return stamps_[item] = ++lastStamp_; }

  void Add(const Extent& extent, uint64_t stamp) {
    entries_.push_back(Entry{extent, GetItemLcn(extent.item), stamp});
  }

  void Compact() {
    std::erase_if(entries_, [this](const Entry& entry) { return !IsCurrent(entry); });
    std::make_heap(entries_.begin(), entries_.end(), After{highestFirst_});
    compactedSize_ = entries_.size();
  }

  bool IsCurrent(const Entry& entry) const {
    const FileItem* item = entry.extent.item;
    return entry.stamp == stamps_.find(item)->second && IsRelocatable(item) &&
           entry.extent.lcn >= floor_;
  }

  bool highestFirst_;
  uint64_t floor_;
  std::vector<Entry> entries_;
  std::unordered_map<const FileItem*, uint64_t> stamps_;
  uint64_t lastStamp_ = 0;
  size_t compactedSize_ = 0;  // entries after the last compaction (or the first gathering)
};

// Items whose bite the volume refused at the current gap. A refusal may be the item's fault (a
// directory's first cluster on FAT) or the gap's (clusters freed but not yet committed), and
// only the next bite tells: when another item moves, the volume takes data and the items
// refused there are given up (marked unmovable, as the mover does with every failed item); when
// five items in a row are refused, or no other extent lies above the gap and several were
// refused, the gap refuses what it is offered: the clusters every held item was refused are
// passed, and the held items go back into the index unmarked, as suspects. A suspect refused
// again does not count towards the five, so items that refuse everywhere cannot pass gap after
// gap; at most five suspects are tried at one bite, the others wait for the next one. Held items
// are out of the index meanwhile.
class RefusedItems {
 public:
  RefusedItems(DefragContext* context, ExtentIndex* extents)
      : context_(context), extents_(extents) {}

  // The number of items refused at this bite.
  size_t Refusals() const { return fresh_ + suspectsTried_; }
  bool Any() const { return !held_.empty(); }

  // True when the item is to wait for the next bite without a request.
  bool Waits(FileItem* item) const {
    return suspectsTried_ >= kMaxRefusedInARow && suspects_.contains(item);
  }
  void Wait(FileItem* item) {
    extents_->Drop(item);
    held_.push_back(Held{item, false});
  }

  // Holds an item whose bite [gapBegin, biteEnd) was refused; true when the bite is to be passed.
  bool Hold(FileItem* item, uint64_t biteEnd) {
    extents_->Drop(item);
    passTo_ = Refusals() == 0 ? biteEnd : std::min(passTo_, biteEnd);
    ++(suspects_.contains(item) ? suspectsTried_ : fresh_);
    held_.push_back(Held{item, true});
    return fresh_ >= kMaxRefusedInARow;
  }

  // Gives the held items back to the index as suspects; returns where the fill goes on: after
  // the refused bite, or after the whole run of free clusters ending at gapEnd when a bite of it
  // was passed before with no move since, so that a run that refuses every move costs a few
  // requests and not a few per cluster.
  uint64_t PassBite(uint64_t gapEnd) {
    for (const Held& held : held_) {
      if (held.refused) suspects_.insert(held.item);
      extents_->Refresh(held.item);
    }
    Clear();
    const uint64_t passTo = gapEnd == passedRunEnd_ ? gapEnd : passTo_;
    passedRunEnd_ = gapEnd;
    return passTo;
  }

  // An item moved: the refusals at this bite were the items' own.
  void GiveUp(FileItem* moved) {
    suspects_.erase(moved);
    if (moved != nullptr) passedRunEnd_ = 0;
    for (const Held& held : held_) {
      if (held.refused) {
        MarkUnmovable(context_, held.item);
      } else {
        extents_->Refresh(held.item);
      }
    }
    Clear();
  }

 private:
  struct Held {
    FileItem* item;
    bool refused;  // false: a suspect waiting for the next bite
  };
  void Clear() {
    held_.clear();
    fresh_ = 0;
    suspectsTried_ = 0;
  }

  DefragContext* context_;
  ExtentIndex* extents_;
  std::vector<Held> held_;
  std::unordered_set<const FileItem*> suspects_;  // released after a passed bite, not moved since
  size_t fresh_ = 0;           // items refused at this bite that were no suspects
  size_t suspectsTried_ = 0;   // suspects refused at this bite
  uint64_t passTo_ = 0;        // the end of the shortest bite refused, every held item's refusal
  uint64_t passedRunEnd_ = 0;  // the end of the free run a bite was last passed in, 0 after a move
};

// Where vacated items go: beyond the zone being sorted. In zone 2 that is where all data would
// end if the volume were packed with the free-space reserve left at the start of zones 1 and 2.
uint64_t VacateFloor(const DefragContext* context) {
  switch (context->StatusZone) {
    case 0:
      return context->Zone[1];
    case 1:
      return context->Zone[2];
    default: {
      assert(context->StatusZone == 2);
      // VolumeClusters + reserve - FreeClusterCount, kept within the volume.
      const uint64_t volumeClusters = context->VolumeClusters;
      const uint64_t packedEnd =
          volumeClusters - std::min(context->FreeClusterCount, volumeClusters);
      const int64_t reserve =
          ReserveClusters(2.0 * static_cast<double>(volumeClusters), context->FreeSpacePercent);
      if (reserve >= 0) {
        const uint64_t up = static_cast<uint64_t>(reserve);
        return up >= volumeClusters - packedEnd ? volumeClusters : packedEnd + up;
      }
      const uint64_t down = 0 - static_cast<uint64_t>(reserve);
      return down >= packedEnd ? 0 : packedEnd - down;
    }
  }
}

// The free room of Vacate's destination gap.
struct Destination {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t Size() const { return end - begin; }
  void Clear() { begin = end = 0; }
};

// A gap for a whole item beyond the stretch: the first one from the floor up, else the highest
// one above the extent plus the stretch's length.
bool FindDestination(DefragContext* context, uint64_t moveTo, uint64_t fragLcn, uint64_t count,
                     uint64_t clusters, Destination* destination) {
  if (LocateGap(context, moveTo, 0, clusters, 1, 0, &destination->begin, &destination->end)) {
    return true;
  }
  return LocateGap(context, fragLcn + count, 0, clusters, 1, 1, &destination->begin,
                   &destination->end) != 0;
}

}  // namespace

void ForcedFill(DefragContext* context) {
  PublishStatus(context, kForcedFillPhase, -1);
  uint64_t position = 0;
  ExtentIndex extents(context, true, 0);
  RefusedItems refused(context, &extents);
  while (!StopRequested(context)) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    if (!LocateGap(context, position, 0, 0, 1, 0, &gapBegin, &gapEnd)) break;
    Extent highest = extents.Top();
    if (highest.item == nullptr || highest.lcn <= gapBegin) {
      if (!refused.Any()) break;
      // Every extent above the gap was refused there. One item alone is given up, as the mover
      // does; when the gap refused several, it is to blame, not they.
      if (refused.Refusals() == 1) {
        refused.GiveUp(nullptr);
      } else {
        position = refused.PassBite(gapEnd);
      }
      continue;
    }
    FileItem* item = highest.item;
    if (refused.Waits(item)) {
      refused.Wait(item);
      continue;
    }
    // The last n clusters of the extent go to the front of the gap.
    uint64_t n = std::min(gapEnd - gapBegin, highest.length);
    MoveOutcome outcome =
        TryRelocateItem(context, item, gapBegin, highest.offset + highest.length - n, n, 0);
    extents.Refresh(item);
    switch (outcome) {
      case MoveOutcome::Moved:
        refused.GiveUp(item);
        position = gapBegin + n;
        break;
      case MoveOutcome::NotOpened:
        // The item's own fault: the next highest extent takes the same gap.
        MarkUnmovable(context, item);
        break;
      case MoveOutcome::Failed:
        if (refused.Hold(item, gapBegin + n)) position = refused.PassBite(gapEnd);
        break;
      case MoveOutcome::Refused:
      case MoveOutcome::Stopped:
        break;
    }
  }
}

uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count,
                const std::function<void(FileItem*)>& moved) {
  uint64_t volumeClusters = context->VolumeClusters;
  count += std::max(volumeClusters / 200, kMinimumVacateSlack);
  if (low >= volumeClusters) {
    count = 0;
  } else if (count > volumeClusters - low) {
    count = volumeClusters - low;
  }
  uint64_t moveTo = std::min(std::max(VacateFloor(context), low + count), volumeClusters);

  context->OnMessage(3, nullptr, context->Messages[48], count, low);
  uint64_t vacated = 0;
  Destination destination;
  ExtentIndex extents(context, false, low);
  while (!StopRequested(context) && vacated < count) {
    context->OnMessage(4, nullptr, context->Messages[49], vacated, count, low);
    extents.RaiseFloor(low);
    Extent lowest = extents.Top();
    if (lowest.item == nullptr) {
      low += count - vacated;
      break;
    }
    vacated += lowest.lcn - low;
    low = lowest.lcn;
    FileItem* item = lowest.item;
    uint64_t clusters = item->AllocatedClusters;
    if (clusters > destination.Size() &&
        !FindDestination(context, moveTo, lowest.lcn, count, clusters, &destination)) {
      // Nowhere to put the item: its extent stays and the stretch goes on after it.
      destination.Clear();
      vacated += lowest.length;
      low = lowest.End();
      continue;
    }
    int result = RelocateItem(context, item, destination.begin, 0, clusters, 0);
    extents.Refresh(item);
    if (moved) moved(item);
    if (result == 1) {
      destination.begin += clusters;
    } else {
      destination.Clear();
    }
  }
  context->OnMessage(3, nullptr, context->Messages[50], vacated, low);
  return low;
}

}  // namespace zorbinax
