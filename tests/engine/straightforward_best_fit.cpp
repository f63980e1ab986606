// The best-fit search in its straightforward form: every level scans the tree, and the table of
// the rests that can be filled is worked out afresh by a plain subset-sum count at every level
// that consults it. The engine answers from indexes and one table per search instead.
#include <cassert>
#include <vector>

#include "base/run_state.h"
#include "engine/best_fit.h"
#include "engine/item_zone.h"
#include "engine/platform/platform.h"
#include "straightforward_strategies.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::straightforward {
namespace {

constexpr int32_t kBestFitLevel = 5;

struct Gap {
  uint64_t begin;
  uint64_t end;
  uint64_t Size() const { return end - begin; }
};

struct Scan {
  FileItem* exact = nullptr;  // the first candidate of exactly the gap's size
  FileItem* best = nullptr;   // the largest candidate that fits
  uint64_t sum = 0;           // clusters of every candidate on the right side of the gap
};

// True when the item lies on the side of the gap the search takes candidates from; the scan
// meets the items in LCN order moving away from that side, so the first miss ends it.
bool OnCandidateSide(uint64_t lcn, const Gap& gap, int itemsAbove) {
  return itemsAbove ? lcn >= gap.end : lcn <= gap.begin;
}

bool IsCandidate(const FileItem* item, int zone) {
  if (item->AllocatedClusters == 0 || GetItemLcn(item) == 0) return false;
  if (item->IsUnmovable || item->IsExcluded) return false;
  return zone == AnyZone || BestFitZone(item) == zone;
}

Scan ScanCandidates(DefragContext* context, const Gap& gap, int itemsAbove, int zone,
                    const FileItem* smallerThan) {
  Scan scan;
  FileItem* item =
      itemsAbove ? TreeBiggest(context->ItemTreeRoot) : TreeSmallest(context->ItemTreeRoot);
  for (; item != nullptr; item = itemsAbove ? TreePrev(item) : TreeNext(item)) {
    uint64_t lcn = GetItemLcn(item);
    if (item->AllocatedClusters == 0 || lcn == 0) continue;
    if (!OnCandidateSide(lcn, gap, itemsAbove)) break;
    if (!IsCandidate(item, zone)) continue;
    scan.sum += item->AllocatedClusters;
    if (smallerThan != nullptr && item->AllocatedClusters >= smallerThan->AllocatedClusters) {
      continue;
    }
    if (item->AllocatedClusters == gap.Size()) {
      scan.exact = item;
      return scan;
    }
    if (item->AllocatedClusters > gap.Size()) continue;
    if (scan.best == nullptr || item->AllocatedClusters > scan.best->AllocatedClusters) {
      scan.best = item;
    }
  }
  return scan;
}

// Whether a set of candidates of distinct sizes below `limit` fills `rest` exactly. The
// candidates are those any level of the search could meet: on the outer gap's side of its end.
bool CanFill(DefragContext* context, uint64_t rest, uint64_t limit, uint64_t gapEnd, int itemsAbove,
             int zone) {
  std::vector<bool> sizeSeen(rest + 1, false);
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    uint64_t lcn = GetItemLcn(item);
    bool side = itemsAbove ? lcn >= gapEnd : lcn <= gapEnd;
    uint64_t clusters = item->AllocatedClusters;
    if (side && IsCandidate(item, zone) && clusters < limit && clusters <= rest) {
      sizeSeen[clusters] = true;
    }
  }
  std::vector<bool> reached(rest + 1, false);
  reached[0] = true;
  for (uint64_t size = 1; size <= rest; ++size) {
    if (!sizeSeen[size]) continue;
    for (uint64_t sum = rest; sum >= size; --sum) {
      if (reached[sum - size]) reached[sum] = true;
    }
  }
  return reached[rest];
}

void ReportItem(DefragContext* context, int message, FileItem* item) {
  context->OnMessage(kBestFitLevel, item, context->Messages[message], GetItemLcn(item),
                     item->AllocatedClusters);
}

void ReportText(DefragContext* context, int message) {
  context->OnMessage(kBestFitLevel, nullptr, context->Messages[message]);
}

struct Search {
  DefragContext* context;
  int perfectFit;
  int itemsAbove;
  int zone;
  int64_t deadline;
  bool withTable;
  int partialFits = 0;

  FileItem* Level(const Gap& gap, FileItem* smallerThan, int depth) {
    context->OnMessage(kBestFitLevel, nullptr, context->Messages[perfectFit ? 0 : 1], gap.begin,
                       gap.Size());
    if (StopRequested(context)) return nullptr;

    for (;;) {
      Scan scan = ScanCandidates(context, gap, itemsAbove, zone, smallerThan);
      if (scan.exact != nullptr) {
        ReportItem(context, 2, scan.exact);
        return scan.exact;
      }
      if (scan.best == nullptr) {
        ReportText(context, 3);
        return nullptr;
      }
      if (!perfectFit || scan.sum < gap.Size()) {
        ReportItem(context, 4, scan.best);
        return scan.best;
      }
      // Mend: after its first partial fits the search leaves out a level that no set of smaller
      // candidates can fill, which would only try them all and return none, however long.
      uint64_t limit = smallerThan != nullptr ? smallerThan->AllocatedClusters : UINT64_MAX;
      if (withTable && partialFits >= kBestFitPartialFitsBeforeTable &&
          !CanFill(context, gap.Size(), limit, gap.end, itemsAbove, zone)) {
        ReportText(context, 3);
        return nullptr;
      }

      ReportItem(context, 5, scan.best);
      ++partialFits;
      if (depth >= kBestFitMaxDepth) {
        ReportText(context, 6);
        return nullptr;
      }
      if (CurrentPlatform().NowMs() > deadline) {
        ReportText(context, 7);
        return nullptr;
      }
      // Best fills the front of the gap; the rest must be filled exactly by smaller items.
      if (Level(Gap{gap.begin + scan.best->AllocatedClusters, gap.end}, scan.best, depth + 1) !=
          nullptr) {
        ReportItem(context, 8, scan.best);
        return scan.best;
      }
      context->OnMessage(kBestFitLevel, nullptr, context->Messages[9],
                         scan.best->AllocatedClusters);
      if (StopRequested(context)) return nullptr;
      smallerThan = scan.best;
    }
  }
};

FileItem* FindBestFitOf(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                        int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline,
                        int depth, bool withTable) {
  assert(gapBegin <= gapEnd);
  if (deadline == 0) deadline = CurrentPlatform().NowMs() + kBestFitSearchMs;
  Search search{context, perfectFit, itemsAbove, zone, deadline, withTable};
  return search.Level(Gap{gapBegin, gapEnd}, smallerThan, depth);
}

}  // namespace

FileItem* FindBestFit(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                      int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline,
                      int depth) {
  return FindBestFitOf(context, gapBegin, gapEnd, perfectFit, itemsAbove, zone, smallerThan,
                       deadline, depth, true);
}

FileItem* FindBestFitTryingEverySet(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd,
                                    int perfectFit, int itemsAbove, int zone) {
  return FindBestFitOf(context, gapBegin, gapEnd, perfectFit, itemsAbove, zone, nullptr, 0, 0,
                       false);
}

}  // namespace zorbinax::straightforward
