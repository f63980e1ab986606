// The strategies that move data by extent, by sort order and by best fit in their
// straightforward form: every search visits every extent or every item. The engine uses indexes
// instead; the tests run both forms on the same volumes and compare what they do.
#include "straightforward_strategies.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "base/run_state.h"
#include "engine/best_fit.h"
#include "engine/extent_index.h"
#include "engine/fast_optimize.h"
#include "engine/free_space_reserve.h"
#include "engine/gap_finder.h"
#include "engine/item_zone.h"
#include "engine/messages.h"
#include "engine/mover.h"
#include "engine/platform/platform.h"
#include "engine/statistics.h"
#include "engine/zone_sort.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::straightforward {
namespace {

constexpr int32_t kForcedFillPhase = 3;
constexpr uint64_t kMinimumVacateSlack = 65536;

bool IsEligible(const FileItem* item) {
  return !item->IsUnmovable && !item->IsExcluded && item->AllocatedClusters != 0;
}

// Calls visit for every non-virtual extent of every eligible item, in tree order (upwards for
// direction 0, downwards for 1) and then in VCN order within the item.
template <typename Visit>
void ForEachEligibleExtent(DefragContext* context, int direction, Visit visit) {
  for (FileItem* item = TreeFirst(context->ItemTreeRoot, direction); item != nullptr;
       item = TreeNextPrev(item, direction)) {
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

// The extent with the highest LCN of the items not held out; the first met, walking the tree
// downwards, wins a tie.
Extent HighestExtent(DefragContext* context, const std::vector<FileItem*>& heldOut) {
  Extent highest;
  ForEachEligibleExtent(context, 1, [&](const Extent& extent) {
    if (std::find(heldOut.begin(), heldOut.end(), extent.item) != heldOut.end()) return;
    if (highest.item == nullptr || extent.lcn > highest.lcn) highest = extent;
  });
  return highest;
}

// The extent with the lowest LCN at or above low; the first met wins a tie.
Extent LowestExtentFrom(DefragContext* context, uint64_t low) {
  Extent lowest;
  ForEachEligibleExtent(context, 0, [&](const Extent& extent) {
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
      // Mend: the plain algorithm converts the product straight to an integer, which is
      // undefined for NaN and beyond the 64-bit range; ReserveClusters saturates instead. The
      // sum is taken wide so that it cannot overflow either.
      __int128 floor = static_cast<__int128>(context->VolumeClusters) +
                       ReserveClusters(2.0 * static_cast<double>(context->VolumeClusters),
                                       context->FreeSpacePercent) -
                       static_cast<__int128>(context->FreeClusterCount);
      if (floor < 0) return 0;
      return floor > static_cast<__int128>(context->VolumeClusters) ? context->VolumeClusters
                                                                    : static_cast<uint64_t>(floor);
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
  // Mend: the plain algorithm moves the bite with the mover, which marks a failed item, and
  // passes the bite whatever the result, so a gap that refuses moves costs every item it is
  // offered. Here an item that cannot be opened leaves the gap to the next highest extent, and
  // an item whose bite is refused is held out of the search: when another item moves there,
  // the items refused there are marked; when five items that were not refused before are
  // refused, or no other extent lies above the gap, the shortest refused bite is passed and
  // the held items come back unmarked (one item alone refused is marked); a second pass in one
  // run of free clusters with no move since passes the whole run. At most five items refused
  // before are tried at one bite; the others wait for the next one.
  std::vector<FileItem*> held;     // refused at this bite, or waiting
  std::vector<FileItem*> refused;  // refused at this bite
  std::vector<FileItem*> suspects;
  size_t fresh = 0;
  uint64_t passTo = 0;
  uint64_t passedRunEnd = 0;
  auto isSuspect = [&](FileItem* item) {
    return std::find(suspects.begin(), suspects.end(), item) != suspects.end();
  };
  auto passBite = [&](uint64_t gapEnd) {
    for (FileItem* item : refused) {
      if (!isSuspect(item)) suspects.push_back(item);
    }
    held.clear();
    refused.clear();
    fresh = 0;
    position = gapEnd == passedRunEnd ? gapEnd : passTo;
    passedRunEnd = gapEnd;
  };
  auto giveUp = [&] {
    for (FileItem* item : refused) MarkUnmovable(context, item);
    held.clear();
    refused.clear();
    fresh = 0;
  };
  while (!StopRequested(context)) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    if (!LocateGap(context, position, 0, 0, 1, 0, &gapBegin, &gapEnd)) break;
    Extent highest = HighestExtent(context, held);
    if (highest.item == nullptr || highest.lcn <= gapBegin) {
      if (held.empty()) break;
      if (refused.size() == 1) {
        giveUp();
      } else {
        passBite(gapEnd);
      }
      continue;
    }
    if (isSuspect(highest.item) && refused.size() - fresh >= 5) {
      held.push_back(highest.item);
      continue;
    }
    uint64_t n = std::min(gapEnd - gapBegin, highest.length);
    uint64_t offset = highest.offset + highest.length - n;
    MoveOutcome outcome = TryRelocateItem(context, highest.item, gapBegin, offset, n, 0);
    if (outcome == MoveOutcome::Moved) {
      std::erase(suspects, highest.item);
      passedRunEnd = 0;
      giveUp();
      position = gapBegin + n;
    } else if (outcome == MoveOutcome::NotOpened) {
      MarkUnmovable(context, highest.item);
    } else if (outcome == MoveOutcome::Failed) {
      passTo = refused.empty() ? gapBegin + n : std::min(passTo, gapBegin + n);
      if (!isSuspect(highest.item)) ++fresh;
      held.push_back(highest.item);
      refused.push_back(highest.item);
      if (fresh == 5) passBite(gapEnd);
    }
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

namespace {

constexpr int32_t kSortPhase = 4;
constexpr uint64_t kPieceGranularity = 8;

bool IsSortable(const FileItem* item, int zone) {
  return !item->IsUnmovable && !item->IsExcluded && item->AllocatedClusters != 0 &&
         ItemZone(item) == zone;
}

struct Pick {
  FileItem* best = nullptr;
  uint64_t remaining = 0;  // clusters of every item that still sorts after the previous one
};

// The sortable item of the zone that sorts first after previous (after none: the first of all).
Pick PickNext(DefragContext* context, int sortKey, int zone, const FileItem* previous) {
  Pick pick;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    if (!IsSortable(item, zone)) continue;
    if (previous != nullptr && CompareForSort(sortKey, previous, item) >= 0) continue;
    pick.remaining += item->AllocatedClusters;
    if (pick.best == nullptr || CompareForSort(sortKey, item, pick.best) < 0) pick.best = item;
  }
  return pick;
}

// The state of one SortZones call.
struct SortState {
  int sortKey;
  uint64_t position;      // where the next item of the zone belongs
  uint64_t vacatedUntil;  // Vacate has cleared the space up to here; carried across zones
  // Everything below this LCN is already sorted (items placed or found in place, in this zone
  // or an earlier one), so vacating never starts below it.
  uint64_t sortedUntil;
};

bool FirstGapFrom(DefragContext* context, uint64_t lcn, uint64_t* gapBegin, uint64_t* gapEnd) {
  return LocateGap(context, lcn, 0, 0, 1, 0, gapBegin, gapEnd) != 0;
}

// Clears the space ahead until the whole item fits from the first gap on.
// Mend: the plain algorithm vacates from the vacated-up-to mark before every piece. Here
// vacating starts at the sort's position at the latest (and never below what earlier zones
// sorted), so items already laid down are never pushed away, and only before the item's first
// piece: Vacate moves whole items, so once part of this item lies at the position it would push
// that part away with the rest. Returns false when the item must be given up: no gap is left at
// or after the position, or a Vacate call brought no progress (the cleared space has reached the
// end of the volume and the gap cannot hold the item before it), where the plain algorithm would
// call Vacate for ever. Such an item stays whole where it is.
bool ClearAhead(DefragContext* context, SortState* state, uint64_t clusters, bool mayVacate,
                uint64_t* gapBegin, uint64_t* gapEnd) {
  if (!FirstGapFrom(context, state->position, gapBegin, gapEnd)) return false;
  while (mayVacate && !StopRequested(context) && state->vacatedUntil < *gapBegin + clusters) {
    uint64_t from = std::max(state->vacatedUntil, std::max(state->position, state->sortedUntil));
    uint64_t until = straightforward::Vacate(context, from, clusters);
    if (until <= state->vacatedUntil) return false;
    state->vacatedUntil = until;
    if (!FirstGapFrom(context, state->position, gapBegin, gapEnd)) return false;
  }
  return true;
}

void ReportFailedPiece(DefragContext* context, FileItem* item, uint64_t gapBegin, uint64_t piece,
                       uint64_t placed, uint64_t position) {
  context->OnMessage(4, item, kFailedToPlaceText, gapBegin, piece, gapBegin + piece, placed);
  // The gap finder reports the next gap itself (message 13); only its report is wanted here.
  LocateGap(context, position, 0, 0, 1, 0, nullptr, nullptr);
}

// Lays the item down at the position, piece by piece when the gaps there are too small.
void PlaceItem(DefragContext* context, SortState* state, FileItem* item) {
  const uint64_t clusters = item->AllocatedClusters;
  uint64_t placed = 0;
  while (placed < clusters && !item->IsUnmovable) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    bool cleared = ClearAhead(context, state, clusters, placed == 0, &gapBegin, &gapEnd);
    if (StopRequested(context) || !cleared) return;
    uint64_t rest = clusters - placed;
    uint64_t piece = rest;
    if (rest > gapEnd - gapBegin) {
      // A piece that does not finish the item is a multiple of 8 clusters.
      piece = (gapEnd - gapBegin) / kPieceGranularity * kPieceGranularity;
      if (piece == 0) {
        state->position = gapEnd;
        continue;
      }
    }
    int moved = RelocateItem(context, item, gapBegin, placed, piece, 0);
    state->position = gapBegin + piece;
    placed += piece;
    if (moved != 1) {
      if (placed < clusters) {
        ReportFailedPiece(context, item, gapBegin, piece, placed, state->position);
      }
      return;
    }
    if (placed < clusters) {
      context->OnMessage(4, nullptr, kPartiallyPlacedText, clusters - placed);
    }
    if (StopRequested(context)) return;
  }
}

void SortZone(DefragContext* context, SortState* state, int zone) {
  PublishStatus(context, kSortPhase, zone);
  context->OnMessage(2, nullptr, context->Messages[51], static_cast<uint32_t>(zone));
  state->position = context->Zone[zone];
  FileItem* previous = nullptr;
  while (!StopRequested(context)) {
    Pick pick = PickNext(context, state->sortKey, zone, previous);
    if (pick.best == nullptr) {
      context->OnMessage(2, previous, context->Messages[52], static_cast<uint32_t>(zone));
      break;
    }
    FileItem* best = pick.best;
    context->PhaseWorkTotal = context->PhaseWorkDone + pick.remaining;
    previous = best;
    if (GetItemLcn(best) == state->position &&
        IsFragmented(best, 0, best->AllocatedClusters) == 0) {
      state->position += best->AllocatedClusters;
      continue;
    }
    PlaceItem(context, state, best);
  }
  state->sortedUntil = std::max(state->sortedUntil, state->position);
}

}  // namespace

void SortZones(DefragContext* context, int sortKey) {
  if (context->ItemTreeRoot == nullptr) return;
  SortState state{sortKey, 0, 0, 0};
  for (int zone = 0; zone < 3; ++zone) SortZone(context, &state, zone);
}

namespace {

// Clusters of the movable items of the zone that start at or above gapEnd.
uint64_t ZoneClustersAbove(DefragContext* context, uint64_t gapEnd, int zone) {
  uint64_t sum = 0;
  for (FileItem* item = TreeBiggest(context->ItemTreeRoot); item != nullptr;
       item = TreePrev(item)) {
    if (GetItemLcn(item) < gapEnd) break;
    if (item->IsUnmovable || item->IsExcluded || ItemZone(item) != zone) continue;
    sum += item->AllocatedClusters;
  }
  return sum;
}

void SkipGap(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int* retries) {
  context->OnMessage(5, nullptr, context->Messages[28], gapBegin, gapEnd - gapBegin);
  *retries = 0;
}

void OptimizeZone(DefragContext* context, int zone) {
  PublishStatus(context, 5, zone);
  uint64_t position = context->Zone[zone];
  int retries = 0;
  while (!StopRequested(context)) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    if (!LocateGap(context, position, 0, 0, 1, 0, &gapBegin, &gapEnd)) return;
    uint64_t sum = ZoneClustersAbove(context, gapEnd, zone);
    context->PhaseWorkTotal = context->PhaseWorkDone + sum;
    if (sum == 0) return;
    int perfectFit = gapEnd - gapBegin <= sum ? 1 : 0;
    position = gapEnd;
    while (gapBegin < gapEnd) {
      if (retries >= 5 || StopRequested(context)) {
        SkipGap(context, gapBegin, gapEnd, &retries);
        break;
      }
      FileItem* item = straightforward::FindBestFit(context, gapBegin, gapEnd, perfectFit, 1, zone,
                                                    nullptr, 0, 0);
      if (item == nullptr) {
        if (perfectFit) {
          perfectFit = 0;
          continue;
        }
        SkipGap(context, gapBegin, gapEnd, &retries);
        break;
      }
      uint64_t clusters = item->AllocatedClusters;
      if (RelocateItem(context, item, gapBegin, 0, clusters, 0) != 1) {
        ++retries;
        position = gapBegin;
        break;
      }
      gapBegin += clusters;
      retries = 0;
    }
  }
}

}  // namespace

void FastOptimize(DefragContext* context) {
  if (context->ItemTreeRoot == nullptr) return;
  for (int zone = 0; zone < 3; ++zone) OptimizeZone(context, zone);
}

void MoveUp(DefragContext* context) {
  PublishStatus(context, 6, -1);
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    context->PhaseWorkTotal += item->AllocatedClusters;
  }
  if (context->ItemTreeRoot == nullptr) return;
  uint64_t bound = context->VolumeClusters;
  int retries = 0;
  while (!StopRequested(context)) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    if (!LocateGap(context, context->Zone[1], bound, 0, 1, 1, &gapBegin, &gapEnd)) return;
    // The engine's count is a plain walk already; only the best-fit search differs.
    uint64_t sum = MovableClustersBelow(context, gapEnd);
    context->PhaseWorkTotal = context->PhaseWorkDone + sum;
    if (sum == 0) return;
    int perfectFit = gapEnd - gapBegin <= sum ? 1 : 0;
    while (gapBegin < gapEnd) {
      if (retries >= 5 || StopRequested(context)) {
        SkipGap(context, gapBegin, gapEnd, &retries);
        gapEnd = gapBegin;
        break;
      }
      FileItem* item = straightforward::FindBestFit(context, gapBegin, gapEnd, perfectFit, 0,
                                                    AnyZone, nullptr, 0, 0);
      if (item == nullptr) {
        if (perfectFit) {
          perfectFit = 0;
          continue;
        }
        SkipGap(context, gapBegin, gapEnd, &retries);
        gapEnd = gapBegin;
        break;
      }
      uint64_t clusters = item->AllocatedClusters;
      if (RelocateItem(context, item, gapEnd - clusters, 0, clusters, 1) != 1) {
        ++retries;
        break;
      }
      gapEnd -= clusters;
      retries = 0;
    }
    bound = gapEnd;
  }
}

}  // namespace zorbinax::straightforward
