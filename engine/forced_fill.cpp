// Forced fill (pack data towards the start of the volume, one gap-sized bite of the highest
// extent at a time) and Vacate (clear a stretch for the zone sort by moving every item with an
// extent there to gaps beyond the zone).
#include "engine/forced_fill.h"

#include <algorithm>
#include <cassert>

#include "engine/gap_finder.h"
#include "engine/mover.h"
#include "engine/run_state.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kForcedFillPhase = 3;
constexpr uint64_t kMinimumVacateSlack = 65536;

// One on-disk extent of an item, with its position inside the item (ItemOffset).
struct Extent {
  FileItem* item = nullptr;
  uint64_t lcn = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t End() const { return lcn + length; }
};

bool IsEligible(const FileItem* item) {
  return !item->IsUnmovable && !item->IsExcluded && item->AllocatedClusters != 0;
}

// Calls visit for every non-virtual extent of every eligible item, in tree order and then in
// VCN order within the item.
template <typename Visit>
void ForEachEligibleExtent(DefragContext* context, Visit visit) {
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    if (!IsEligible(item)) continue;
    uint64_t vcn = 0;
    uint64_t offset = 0;
    for (const Fragment* fragment = item->FragmentList; fragment != nullptr;
         fragment = fragment->NextFragment) {
      uint64_t length = fragment->NextVcn - vcn;
      vcn = fragment->NextVcn;
      if (fragment->Lcn == VirtualLcn) continue;
      visit(Extent{item, fragment->Lcn, offset, length});
      offset += length;
    }
  }
}

// The extent with the highest LCN; the first met wins a tie.
Extent HighestExtent(DefragContext* context) {
  Extent highest;
  ForEachEligibleExtent(context, [&](const Extent& extent) {
    if (highest.item == nullptr || extent.lcn > highest.lcn) highest = extent;
  });
  return highest;
}

// The extent with the lowest LCN at or above low; the first met wins a tie.
Extent LowestExtentFrom(DefragContext* context, uint64_t low) {
  Extent lowest;
  ForEachEligibleExtent(context, [&](const Extent& extent) {
    if (extent.lcn < low) return;
    if (lowest.item == nullptr || extent.lcn < lowest.lcn) lowest = extent;
  });
  return lowest;
}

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
      double reserve =
          2.0 * static_cast<double>(context->VolumeClusters) * context->FreeSpacePercent / 100.0;
      int64_t floor = static_cast<int64_t>(context->VolumeClusters) +
                      static_cast<int64_t>(reserve) -
                      static_cast<int64_t>(context->FreeClusterCount);
      return floor < 0 ? 0 : static_cast<uint64_t>(floor);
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
  while (!StopRequested(context)) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    if (!LocateGap(context, position, 0, 0, 1, 0, &gapBegin, &gapEnd)) return;
    Extent highest = HighestExtent(context);
    if (highest.item == nullptr || highest.lcn <= gapBegin) return;
    // The last n clusters of the extent go to the front of the gap. A failed move marks the
    // item unmovable, which takes it out of the next search; the gap stays where it is, so the
    // next highest extent fills it instead of leaving a hole below data.
    uint64_t n = std::min(gapEnd - gapBegin, highest.length);
    int moved =
        RelocateItem(context, highest.item, gapBegin, highest.offset + highest.length - n, n, 0);
    if (moved == 1 || !highest.item->IsUnmovable) position = gapBegin + n;
  }
}

uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count) {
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
  while (!StopRequested(context) && vacated < count) {
    context->OnMessage(4, nullptr, context->Messages[49], vacated, count, low);
    Extent lowest = LowestExtentFrom(context, low);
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
    if (RelocateItem(context, item, destination.begin, 0, clusters, 0) == 1) {
      destination.begin += clusters;
    } else {
      destination.Clear();
    }
  }
  context->OnMessage(3, nullptr, context->Messages[50], vacated, low);
  return low;
}

}  // namespace zorbinax
