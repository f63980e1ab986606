// Fast optimize (fill each zone's gaps from their start with items of the zone that lie above)
// and move up (fill the gaps above zone 1 from their end with items that lie below), both with
// whole items chosen by the best-fit search.
#include "engine/fast_optimize.h"

#include <memory>

#include "base/run_state.h"
#include "engine/best_fit.h"
#include "engine/gap_finder.h"
#include "engine/items_below_index.h"
#include "engine/mover.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int kMaxRetries = 5;
constexpr int32_t kSkipGapLevel = 5;
constexpr int kSkipGapMessage = 28;
constexpr int32_t kFastOptimizePhase = 5;
constexpr int32_t kMoveUpPhase = 6;

struct Gap {
  uint64_t begin;
  uint64_t end;
};

enum class FillOutcome { Full, Skipped, MoveFailed };

// Gives up the unfilled rest of a gap.
void SkipGap(DefragContext* context, const Gap& gap, int* retries) {
  context->OnMessage(kSkipGapLevel, nullptr, context->Messages[kSkipGapMessage], gap.begin,
                     gap.end - gap.begin);
  *retries = 0;
}

// Fills the gap with whole items chosen by the best-fit search: from its start with items above
// it (fromEnd false), or from its end with items below it (fromEnd true). The gap shrinks from
// the side that was filled. Retries counts failed moves in a row and survives a MoveFailed
// return, because the caller seeks the same gap again. choose(gap, perfectFit) asks the search;
// moved(item) follows every move attempt.
template <typename Choose, typename Moved>
FillOutcome FillGap(DefragContext* context, Gap* gap, int perfectFit, bool fromEnd, int* retries,
                    Choose choose, Moved moved) {
  while (gap->begin < gap->end) {
    if (*retries >= kMaxRetries || StopRequested(context)) {
      SkipGap(context, *gap, retries);
      return FillOutcome::Skipped;
    }
    FileItem* item = choose(*gap, perfectFit);
    if (item == nullptr) {
      if (perfectFit) {
        perfectFit = 0;
        continue;
      }
      SkipGap(context, *gap, retries);
      return FillOutcome::Skipped;
    }
    uint64_t clusters = item->AllocatedClusters;
    uint64_t target = fromEnd ? gap->end - clusters : gap->begin;
    int result = RelocateItem(context, item, target, 0, clusters, fromEnd ? 1 : 0);
    moved(item);
    if (result != 1) {
      ++*retries;
      return FillOutcome::MoveFailed;
    }
    if (fromEnd) {
      gap->end -= clusters;
    } else {
      gap->begin += clusters;
    }
    *retries = 0;
  }
  return FillOutcome::Full;
}

// The items of the zone above the gap, for the best-fit search (its own zone rule) and for the
// count of what could fill the gap (the placement rule), kept across the zone's gaps instead of
// scanning the tree for each search. Gap ends only rise while the zone is worked on; should one
// come lower, the indexes are built afresh.
class ZoneItemsAbove {
 public:
  ZoneItemsAbove(DefragContext* context, int zone) : context_(context), zone_(zone) {}

  void SeekGap(uint64_t gapEnd) {
    if (fits_ == nullptr || gapEnd < bound_) {
      fits_ = std::make_unique<ItemsAboveIndex>(context_, zone_, true, gapEnd);
      counts_ = std::make_unique<ItemsAboveIndex>(context_, zone_, false, gapEnd);
    } else {
      fits_->RaiseBound(gapEnd);
      counts_->RaiseBound(gapEnd);
    }
    bound_ = gapEnd;
  }
  uint64_t Clusters() const { return counts_->Clusters(); }
  const ItemsAboveIndex& Fits() const { return *fits_; }
  void Refresh(FileItem* item) {
    fits_->Refresh(item);
    counts_->Refresh(item);
  }

 private:
  DefragContext* context_;
  int zone_;
  uint64_t bound_ = 0;
  std::unique_ptr<ItemsAboveIndex> fits_;
  std::unique_ptr<ItemsAboveIndex> counts_;
};

void OptimizeZone(DefragContext* context, int zone) {
  PublishStatus(context, kFastOptimizePhase, zone);
  uint64_t position = context->Zone[zone];
  int retries = 0;
  ZoneItemsAbove items(context, zone);
  while (!StopRequested(context)) {
    Gap gap;
    if (!LocateGap(context, position, 0, 0, 1, 0, &gap.begin, &gap.end)) return;
    items.SeekGap(gap.end);
    uint64_t sum = items.Clusters();
    context->PhaseWorkTotal = context->PhaseWorkDone + sum;
    // Nothing of the zone lies above this gap, so nothing lies above any later one either.
    if (sum == 0) return;
    int perfectFit = gap.end - gap.begin <= sum ? 1 : 0;
    uint64_t gapEnd = gap.end;
    FillOutcome outcome = FillGap(
        context, &gap, perfectFit, false, &retries,
        [&](const Gap& current, int perfect) {
          return FindBestFitAbove(context, items.Fits(), current.begin, current.end, perfect);
        },
        [&](FileItem* item) { items.Refresh(item); });
    position = outcome == FillOutcome::MoveFailed ? gap.begin : gapEnd;
  }
}

uint64_t AllItemClusters(DefragContext* context) {
  uint64_t sum = 0;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    sum += item->AllocatedClusters;
  }
  return sum;
}

}  // namespace

uint64_t MovableClustersBelow(DefragContext* context, uint64_t gapEnd) {
  uint64_t sum = 0;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    if (item->IsUnmovable || item->IsExcluded) continue;
    if (GetItemLcn(item) >= gapEnd) break;
    sum += item->AllocatedClusters;
  }
  return sum;
}

void FastOptimize(DefragContext* context) {
  if (context->ItemTreeRoot == nullptr) return;
  for (int zone = 0; zone < 3; ++zone) OptimizeZone(context, zone);
}

void MoveUp(DefragContext* context) {
  PublishStatus(context, kMoveUpPhase, -1);
  context->PhaseWorkTotal += AllItemClusters(context);
  if (context->ItemTreeRoot == nullptr) return;
  uint64_t bound = context->VolumeClusters;
  int retries = 0;
  // Gap ends only fall, so the items below them are kept across the gaps.
  ItemsBelowIndex items(context, bound);
  while (!StopRequested(context)) {
    // Highest gap between zone 1 and the bound; a highest search never delivers LCN 0, so the
    // bound never becomes 0 (which would mean the end of the volume).
    Gap gap;
    if (!LocateGap(context, context->Zone[1], bound, 0, 1, 1, &gap.begin, &gap.end)) return;
    items.LowerBound(gap.end);
    uint64_t sum = items.ClustersBelow(gap.end);
    context->PhaseWorkTotal = context->PhaseWorkDone + sum;
    if (sum == 0) return;
    int perfectFit = gap.end - gap.begin <= sum ? 1 : 0;
    FillOutcome outcome = FillGap(
        context, &gap, perfectFit, true, &retries,
        [&](const Gap& current, int perfect) {
          items.LowerBound(current.end);
          return FindBestFitBelow(context, items, current.begin, current.end, perfect);
        },
        [&](FileItem* item) { items.Refresh(item); });
    bound = outcome == FillOutcome::MoveFailed ? gap.end : gap.begin;
  }
}

}  // namespace zorbinax
