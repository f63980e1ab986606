// Best-fit search: chooses the item, or the first item of a set of items of strictly decreasing
// size, that fills a gap best. It only chooses; the caller moves the item and asks again.
#include "engine/best_fit.h"

#include <cassert>

#include "engine/platform/platform.h"
#include "engine/run_state.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kBestFitLevel = 5;
constexpr int kMaxDepth = 100;
constexpr int64_t kSearchMs = 500;

// The search's own zone rule: boot-layout files travel with the directories.
int BestFitZone(const FileItem* item) {
  if (item->IsDirectory) return 0;
  if (item->IsSpaceHog) return 2;
  if (item->InBootLayout) return 0;
  return 1;
}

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

Scan ScanCandidates(DefragContext* context, const Gap& gap, int itemsAbove, int zone,
                    const FileItem* smallerThan) {
  Scan scan;
  FileItem* item =
      itemsAbove ? TreeBiggest(context->ItemTreeRoot) : TreeSmallest(context->ItemTreeRoot);
  for (; item != nullptr; item = itemsAbove ? TreePrev(item) : TreeNext(item)) {
    uint64_t lcn = GetItemLcn(item);
    if (item->AllocatedClusters == 0 || lcn == 0) continue;
    if (!OnCandidateSide(lcn, gap, itemsAbove)) break;
    if (item->IsUnmovable || item->IsExcluded) continue;
    if (zone != AnyZone && BestFitZone(item) != zone) continue;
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

void ReportItem(DefragContext* context, int message, FileItem* item) {
  context->OnMessage(kBestFitLevel, item, context->Messages[message], GetItemLcn(item),
                     item->AllocatedClusters);
}

void ReportText(DefragContext* context, int message) {
  context->OnMessage(kBestFitLevel, nullptr, context->Messages[message]);
}

}  // namespace

FileItem* FindBestFit(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                      int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline,
                      int depth) {
  assert(gapBegin <= gapEnd);
  const Gap gap{gapBegin, gapEnd};
  if (deadline == 0) deadline = CurrentPlatform().NowMs() + kSearchMs;
  context->OnMessage(kBestFitLevel, nullptr, context->Messages[perfectFit ? 0 : 1], gapBegin,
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

    ReportItem(context, 5, scan.best);
    if (depth >= kMaxDepth) {
      ReportText(context, 6);
      return nullptr;
    }
    if (CurrentPlatform().NowMs() > deadline) {
      ReportText(context, 7);
      return nullptr;
    }
    // Best fills the front of the gap; the rest must be filled exactly by smaller items.
    if (FindBestFit(context, gapBegin + scan.best->AllocatedClusters, gapEnd, perfectFit,
                    itemsAbove, zone, scan.best, deadline, depth + 1) != nullptr) {
      ReportItem(context, 8, scan.best);
      return scan.best;
    }
    context->OnMessage(kBestFitLevel, nullptr, context->Messages[9], scan.best->AllocatedClusters);
    if (StopRequested(context)) return nullptr;
    smallerThan = scan.best;
  }
}

}  // namespace zorbinax
