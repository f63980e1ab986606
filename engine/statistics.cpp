// Recounting the volume for OnStatus: gaps from the volume bitmap, items from the tree.
#include "engine/statistics.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/free_run_scan.h"
#include "engine/item_queries.h"
#include "engine/item_tree_gather.h"
#include "engine/platform/platform.h"
#include "engine/text_match.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// One request's answer: the header, then up to kBitmapBytesPerRequest bytes of bits.
constexpr uint32_t kBitmapBufferBytes = kVolumeBitmapHeaderBytes + kBitmapBytesPerRequest;
constexpr uint64_t kSmallGapLimit = 16;

// Root entries whose names begin with "$" (the NTFS metafiles) and all below them.
constexpr ZChar kMetafileMask[] = u"?:\\$*";

// Adds one finished gap to the totals. A gap of 15 clusters also counts as small, one of 16 does
// not.
void EndGap(DefragContext* context, uint64_t size) {
  context->GapCount += 1;
  context->FreeClusterCount += size;
  context->LargestGap = std::max(context->LargestGap, size);
  if (size < kSmallGapLimit) {
    context->SmallGapCount += 1;
    context->SmallGapClusters += size;
  }
}

// The end is exclusive: a run from 100 to 116 is a gap of 16 clusters.
bool CountGap(void* state, uint64_t begin, uint64_t end) {
  EndGap(static_cast<DefragContext*>(state), end - begin);
  return false;
}

// A full chunk of 65536 bytes covers 524288 clusters. The state is the one FreeRunScan that
// CountGaps keeps across all chunks.
void CountGapsInChunk(void* state, uint64_t firstLcn, const uint8_t* bytes, uint32_t byteCount) {
  static_cast<FreeRunScan*>(state)->Scan(bytes, firstLcn, firstLcn,
                                         firstLcn + uint64_t{byteCount} * 8);
}

void ClearGapCounters(DefragContext* context) {
  context->FreeClusterCount = 0;
  context->GapCount = 0;
  context->LargestGap = 0;
  context->SmallGapCount = 0;
  context->SmallGapClusters = 0;
}

void ClearItemCounters(DefragContext* context) {
  context->DirectoryCount = 0;
  context->FileCount = 0;
  context->FragmentedItemCount = 0;
  context->ItemBytesTotal = 0;
  context->FragmentedBytesTotal = 0;
  context->ItemClustersTotal = 0;
  context->FragmentedClustersTotal = 0;
}

void CountGaps(DefragContext* context) {
  // Cleared before the scan, so a volume whose bitmap cannot be read reports zeros and not the
  // previous count.
  ClearGapCounters(context);
  FreeRunScan scan(context, CountGap, context);
  // The argument is evaluated first, so every chunk has been scanned before Finish receives the
  // LCN where the examined part ends.
  scan.Finish(ScanVolumeBitmap(context, CountGapsInChunk, &scan));
}

void CountItem(DefragContext* context, const FileItem* item) {
  // "C:\$MFT" is skipped but "C:\Data\$x" is counted, since the mask wants the "$" right after the
  // root. A null FullPath never matches, so such an item is counted.
  if (WildcardMatch(item->FullPath, kMetafileMask) == 1) return;
  context->ItemBytesTotal += item->ByteSize;
  context->ItemClustersTotal += item->AllocatedClusters;
  if (item->IsDirectory) {
    context->DirectoryCount += 1;
  } else {
    context->FileCount += 1;
  }
  // The fragmented totals are a subset of the item totals and take the item's whole size,
  // directories included.
  if (IsItemFragmented(item)) {
    context->FragmentedItemCount += 1;
    context->FragmentedBytesTotal += item->ByteSize;
    context->FragmentedClustersTotal += item->AllocatedClusters;
  }
}

void CountItems(DefragContext* context) {
  ClearItemCounters(context);
  std::vector<FileItem*> items;
  try {
    items = GatherSubtree(context->ItemTreeRoot);
  } catch (const std::bad_alloc&) {
    // Without memory for the array the tree is walked in place. Nothing has been counted yet at
    // this point, so no item is added twice.
    for (FileItem* item = TreeFirst(context->ItemTreeRoot, 0); item != nullptr;
         item = TreeNextPrev(item, 0)) {
      CountItem(context, item);
    }
    return;
  }
  // The counters are sums, so the items may be met in any order: that of the array, each item
  // fetched two distances ahead and its path and fragments one distance ahead.
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    // Adding to i, where subtracting from n would wrap around for arrays shorter than the
    // distance.
    if (i + 2 * kGatherPrefetchDistance < n) {
      __builtin_prefetch(items[i + 2 * kGatherPrefetchDistance]);
    }
    if (i + kGatherPrefetchDistance < n) PrefetchItemParts(items[i + kGatherPrefetchDistance]);
    CountItem(context, items[i]);
  }
}

}  // namespace

uint64_t ScanVolumeBitmap(DefragContext* context, BitmapChunkVisitor visit, void* state) {
  if (context->VolumeDevice == ZORBINAX_INVALID_HANDLE) return 0;
  auto* buffer = static_cast<uint8_t*>(malloc(kBitmapBufferBytes));
  if (buffer == nullptr) return 0;
  auto* answer = reinterpret_cast<VolumeBitmapBuffer*>(buffer);
  uint64_t lcn = 0;
  for (;;) {
    StartingLcnInputBuffer request{static_cast<int64_t>(lcn)};
    const uint32_t status =
        CurrentPlatform().ControlDevice(context->VolumeDevice, ZW_FSCTL_GET_VOLUME_BITMAP, &request,
                                        sizeof(request), buffer, kBitmapBufferBytes, nullptr);
    // ERROR_MORE_DATA still delivers a valid chunk; it only says that the bitmap goes on after it.
    if (status != ZW_ERROR_SUCCESS && status != ZW_ERROR_MORE_DATA) break;
    const uint64_t start = static_cast<uint64_t>(answer->StartingLcn);
    // BitmapSize counts the clusters from StartingLcn to the end of the volume, not just those
    // whose bits fit the buffer.
    const uint64_t size = answer->BitmapSize > 0 ? static_cast<uint64_t>(answer->BitmapSize) : 0;
    if (lcn >= start + size) break;
    lcn = start;
    // Rounds down to whole bytes. With 1000003 clusters the first chunk covers 524288; the second
    // has 475715 left, takes 59464 bytes, and the scan returns 1000000.
    const uint32_t byteCount =
        static_cast<uint32_t>(std::min<uint64_t>(size / 8, kBitmapBytesPerRequest));
    visit(state, lcn, answer->Buffer, byteCount);
    lcn += uint64_t{byteCount} * 8;
    // A chunk that examined nothing would be asked for again and again.
    if (status != ZW_ERROR_MORE_DATA || byteCount == 0 || lcn >= start + size) break;
  }
  free(buffer);
  return lcn;
}

void ClearStatusCounters(DefragContext* context) {
  ClearGapCounters(context);
  ClearItemCounters(context);
  context->PhaseWorkTotal = 0;
  context->PhaseWorkDone = 0;
}

// Needs the volume handle and the item tree still in place, so ProcessVolume makes its last call
// before releasing them.
void PublishStatus(DefragContext* context, int32_t phase, int32_t zone) {
  CountGaps(context);
  CountItems(context);
  context->StatusPhase = phase;
  context->StatusZone = zone;
  context->PhaseWorkTotal = 0;
  context->PhaseWorkDone = 0;
  // Called last, so the callback sees the new counters together with the new phase and zone.
  context->OnStatus(context);
}

}  // namespace zorbinax
