// Zone sort: takes the zones in turn and lays the zone's items down one after the other, in the
// order of a sort key, from the start of the zone; Vacate clears the space ahead.
#include "engine/zone_sort.h"

#include <algorithm>
#include <vector>

#include "engine/forced_fill.h"
#include "engine/gap_finder.h"
#include "engine/item_queries.h"
#include "engine/item_zone.h"
#include "engine/messages.h"
#include "engine/mover.h"
#include "base/run_state.h"
#include "engine/statistics.h"
#include "engine/text_match.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kSortPhase = 4;
constexpr uint64_t kPieceGranularity = 8;

// Path order without regard to the case of A to Z; a path that begins the other sorts first.
int ComparePaths(const ZChar* a, const ZChar* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  for (;; ++a, ++b) {
    int difference = FoldAsciiLetter(*a) - FoldAsciiLetter(*b);
    if (difference != 0 || *a == 0) return difference;
  }
}

// -1, 0 or 1 for ascending order of two numbers.
int Ascending(uint64_t a, uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int TieBreak(const FileItem* a, const FileItem* b) {
  if (int order = ComparePaths(a->FullPath, b->FullPath)) return order;
  if (int order = Ascending(a->ByteSize, b->ByteSize)) return order;
  if (int order = Ascending(a->AccessedTime, b->AccessedTime)) return order;
  if (int order = Ascending(a->WrittenTime, b->WrittenTime)) return order;
  if (int order = Ascending(a->CreatedTime, b->CreatedTime)) return order;
  return Ascending(GetItemLcn(a), GetItemLcn(b));
}

int PrimaryOrder(int sortKey, const FileItem* a, const FileItem* b) {
  switch (sortKey) {
    case 0:
      return ComparePaths(a->FullPath, b->FullPath);
    case 1:
      return Ascending(a->ByteSize, b->ByteSize);
    case 2:
      return -Ascending(a->AccessedTime, b->AccessedTime);
    case 3:
      return Ascending(a->WrittenTime, b->WrittenTime);
    case 4:
      return Ascending(a->CreatedTime, b->CreatedTime);
    default:
      return 0;
  }
}

bool IsSortable(const FileItem* item, int zone) {
  return IsRelocatable(item) && ItemZone(item) == zone;
}

// The zone's sortable items in sort order, taken once when the zone starts. The sort keys of
// an item never change during the sort except the last tie-break, the first LCN, which only
// decides between items whose paths differ at most in case and whose sizes and times are equal;
// a volume that names files without regard to case holds no such pair. Items only drop out (a
// failed move makes them unmovable), never join. Walking the order therefore picks the same item
// as a visit of the whole tree that compares every item with the previous one and the best so
// far.
class ZoneOrder {
 public:
  ZoneOrder(DefragContext* context, int sortKey, int zone) {
    for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
         item = TreeNext(item)) {
      if (!IsSortable(item, zone)) continue;
      entries_.push_back(Entry{item, item->AllocatedClusters});
      remaining_ += item->AllocatedClusters;
    }
    // Stable, so that of items that compare equal the one met first in LCN order comes first.
    std::stable_sort(entries_.begin(), entries_.end(), [sortKey](const Entry& a, const Entry& b) {
      return CompareForSort(sortKey, a.item, b.item) < 0;
    });
  }

  // The next item that is still sortable, or null when the zone is done.
  FileItem* Next(int zone) {
    while (next_ < entries_.size()) {
      const Entry& entry = entries_[next_++];
      remaining_ -= entry.clusters;
      if (IsSortable(entry.item, zone)) return entry.item;
    }
    return nullptr;
  }

  // Clusters of the items after the last one taken, as they were when the zone started (the
  // progress figure; items that turned unmovable meanwhile are still counted).
  uint64_t Remaining() const { return remaining_; }

 private:
  struct Entry {
    FileItem* item;
    uint64_t clusters;
  };
  std::vector<Entry> entries_;
  size_t next_ = 0;
  uint64_t remaining_ = 0;
};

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

// Clears the space ahead until the whole item fits from the first gap on. Vacating starts at
// the sort's position at the latest, so items already laid down are never pushed away, and only
// before the item's first piece: Vacate moves whole items, so once part of this item lies at the
// position it would push that part away with the rest. Returns false when the item must be
// given up: no gap is left at or after the position, or a Vacate call brought no progress (the
// cleared space has reached the end of the volume and the gap cannot hold the item before it).
// Such an item stays whole where it is; laying it into the little space left would only cut it
// into pieces.
bool ClearAhead(DefragContext* context, SortState* state, uint64_t clusters, bool mayVacate,
                uint64_t* gapBegin, uint64_t* gapEnd) {
  if (!FirstGapFrom(context, state->position, gapBegin, gapEnd)) return false;
  while (mayVacate && !StopRequested(context) && state->vacatedUntil < *gapBegin + clusters) {
    uint64_t from = std::max(state->vacatedUntil, std::max(state->position, state->sortedUntil));
    uint64_t until = Vacate(context, from, clusters);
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
  ZoneOrder order(context, state->sortKey, zone);
  FileItem* previous = nullptr;
  while (!StopRequested(context)) {
    FileItem* best = order.Next(zone);
    if (best == nullptr) {
      context->OnMessage(2, previous, context->Messages[52], static_cast<uint32_t>(zone));
      break;
    }
    context->PhaseWorkTotal = context->PhaseWorkDone + best->AllocatedClusters + order.Remaining();
    previous = best;
    if (GetItemLcn(best) == state->position && !IsItemFragmented(best)) {
      state->position += best->AllocatedClusters;
      continue;
    }
    PlaceItem(context, state, best);
  }
  state->sortedUntil = std::max(state->sortedUntil, state->position);
}

}  // namespace

int CompareForSort(int sortKey, const FileItem* a, const FileItem* b) {
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  if (a == b) return 0;
  if (int order = PrimaryOrder(sortKey, a, b)) return order;
  return TieBreak(a, b);
}

void SortZones(DefragContext* context, int sortKey) {
  if (context->ItemTreeRoot == nullptr) return;
  SortState state{sortKey, 0, 0, 0};
  for (int zone = 0; zone < 3; ++zone) SortZone(context, &state, zone);
}

}  // namespace zorbinax
