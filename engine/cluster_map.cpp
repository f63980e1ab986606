// Cluster-map colouring: the segments of one item, and the whole map from the volume bitmap,
// the MFT reserved ranges and every item of the tree.
#include "engine/cluster_map.h"

#include "base/run_state.h"
#include "engine/extent_walk.h"
#include "engine/item_queries.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// The extent being painted: its VCN and LCN at real offset 0 of the extent, and its length.
struct Extent {
  uint64_t firstVcn;
  uint64_t lcn;
  uint64_t length;
};

int32_t BaseCode(const FileItem* item) {
  if (item->IsUnmovable || item->IsExcluded) return PaintUnmovable;
  if (IsItemFragmented(item)) return PaintFragmented;
  return PaintContiguous;
}

// Cuts the segment that starts at offset start (within the extent) around the busy range;
// returns its code and lowers *end where the busy range begins or ends inside the extent.
int32_t CutAtBusyRange(const Extent& extent, uint64_t start, uint64_t busyOffset, uint64_t busyEnd,
                       int32_t base, uint64_t* end) {
  const uint64_t vcn = extent.firstVcn + start;
  const uint64_t extentEndVcn = extent.firstVcn + extent.length;
  if (vcn < busyOffset) {
    if (extentEndVcn > busyOffset) *end = busyOffset - extent.firstVcn;
    return base;
  }
  if (vcn < busyEnd) {
    if (extentEndVcn > busyEnd) *end = busyEnd - extent.firstVcn;
    return PaintBusy;
  }
  return base;
}

// Erased clusters show as free, except inside an MFT reserved range.
int32_t CutAtMftExcludes(const DefragContext* context, const Extent& extent, uint64_t start,
                         uint64_t* end) {
  int32_t code = PaintFree;
  const uint64_t first = extent.lcn + start;
  for (const MftExclude& range : context->MftExcludes) {
    const uint64_t last = extent.lcn + *end;
    if (first < range.Start && last > range.Start) *end = range.Start - extent.lcn;
    if (range.Start <= first && first < range.End) {
      if (extent.lcn + *end > range.End) *end = range.End - extent.lcn;
      code = PaintUnmovable;
    }
  }
  return code;
}

// State of the whole-map bitmap pass, carried from chunk to chunk.
struct RepaintRun {
  DefragContext* context;
  bool previousInUse = true;
  uint64_t runStart = 0;
};

// True when lcn is the Start (or End, as the member says) of any MFT reserved range.
bool IsMftBoundary(const DefragContext* context, uint64_t lcn, uint64_t MftExclude::*boundary) {
  for (const MftExclude& range : context->MftExcludes) {
    if (lcn == range.*boundary) return true;
  }
  return false;
}

void PaintRun(RepaintRun* run, uint64_t lcn, int32_t code) {
  run->context->OnPaintClusters(run->context, run->runStart, lcn, code);
  run->runStart = lcn;
}

// True when an MFT range starts or ends at one of the 8 clusters from firstLcn.
bool ByteHasMftBoundary(const DefragContext* context, uint64_t firstLcn) {
  for (const MftExclude& range : context->MftExcludes) {
    if (range.Start - firstLcn < 8 || range.End - firstLcn < 8) return true;
  }
  return false;
}

void PaintCluster(RepaintRun* run, uint64_t lcn, bool inUse) {
  const DefragContext* context = run->context;
  const bool previousInUse = lcn == 0 ? inUse : run->previousInUse;
  if (IsMftBoundary(context, lcn, &MftExclude::End)) {
    PaintRun(run, lcn, PaintUnmovable);
    inUse = true;
  } else if (IsMftBoundary(context, lcn, &MftExclude::Start)) {
    PaintRun(run, lcn, previousInUse ? PaintInUse : PaintFree);
    inUse = true;
  } else if (!previousInUse && inUse) {
    PaintRun(run, lcn, PaintFree);
  } else if (previousInUse && !inUse) {
    PaintRun(run, lcn, PaintInUse);
  }
  run->previousInUse = inUse;
}

void PaintChunk(void* state, uint64_t firstLcn, const uint8_t* bytes, uint32_t byteCount) {
  auto* run = static_cast<RepaintRun*>(state);
  for (uint32_t i = 0; i < byteCount; ++i) {
    const uint64_t byteLcn = firstLcn + uint64_t{i} * 8;
    // A byte of the current state without a range boundary paints nothing.
    const bool uniform = bytes[i] == (run->previousInUse ? 0xFF : 0x00);
    if (uniform && byteLcn != 0 && !ByteHasMftBoundary(run->context, byteLcn)) continue;
    for (int bit = 0; bit < 8; ++bit)
      PaintCluster(run, byteLcn + bit, ((bytes[i] >> bit) & 1) != 0);
  }
}

}  // namespace

void PaintItem(DefragContext* context, FileItem* item, uint64_t busyOffset, uint64_t busySize,
               int erase) {
  const int32_t base = BaseCode(item);
  const uint64_t busyEnd = busyOffset + busySize;
  ExtentWalk walk(item);
  ExtentPlace place{};
  while (walk.Next(&place)) {
    const Extent extent{place.Vcn, place.Extent->Lcn, place.Length};
    for (uint64_t start = 0; start < extent.length;) {
      uint64_t end = extent.length;
      const int32_t code = erase ? CutAtMftExcludes(context, extent, start, &end)
                                 : CutAtBusyRange(extent, start, busyOffset, busyEnd, base, &end);
      context->OnPaintClusters(context, extent.lcn + start, extent.lcn + end, code);
      start = end;
    }
  }
}

void RepaintClusterMap(DefragContext* context) {
  if (context->VolumeDevice == nullptr) return;
  context->OnResetDisplay(nullptr);

  RepaintRun run{context};
  const uint64_t end = ScanVolumeBitmap(context, PaintChunk, &run);
  if (end > 0) PaintRun(&run, end, run.previousInUse ? PaintInUse : PaintFree);

  for (const MftExclude& range : context->MftExcludes) {
    if (range.Start != 0) context->OnPaintClusters(context, range.Start, range.End, PaintMftZone);
  }
  for (FileItem* item = TreeFirst(context->ItemTreeRoot, 0); item != nullptr;
       item = TreeNextPrev(item, 0)) {
    PaintItem(context, item, 0, 0, 0);
  }
  StoreShared(context->RedrawRequestRef, 0);
}

}  // namespace zorbinax
