// Forced fill (pack data towards the start of the volume, one gap-sized bite of the highest
// extent at a time) and Vacate (clear a stretch for the zone sort by moving every item with an
// extent there to gaps beyond the zone).
#include "engine/forced_fill.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>
#include <vector>

#include "base/run_state.h"
#include "engine/extent_index.h"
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

// Count after enlarging the stretch by the slack and cutting it at the volume's end.
uint64_t EnlargedStretch(const DefragContext* context, uint64_t low, uint64_t count) {
  uint64_t volumeClusters = context->VolumeClusters;
  if (low >= volumeClusters) return 0;
  count += std::max(volumeClusters / 200, kMinimumVacateSlack);
  return std::min(count, volumeClusters - low);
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

uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count) {
  ExtentIndex extents(context, low, low + EnlargedStretch(context, low, count));
  return Vacate(context, low, count, &extents, nullptr);
}

uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count, ExtentIndex* extents,
                const std::function<void(FileItem*)>& moved) {
  assert(extents->Floor() <= low);
  uint64_t volumeClusters = context->VolumeClusters;
  count = EnlargedStretch(context, low, count);
  uint64_t moveTo = std::min(std::max(VacateFloor(context), low + count), volumeClusters);

  context->OnMessage(3, nullptr, context->Messages[48], count, low);
  uint64_t vacated = 0;
  Destination destination;
  while (!StopRequested(context) && vacated < count) {
    context->OnMessage(4, nullptr, context->Messages[49], vacated, count, low);
    extents->RaiseFloor(low);
    Extent lowest = extents->Top();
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
    extents->Refresh(item);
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
