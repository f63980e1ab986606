// The item mover's routines; the contract they keep is in mover.h.
#include "engine/mover.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "base/run_state.h"
#include "engine/cluster_map.h"
#include "engine/fragment_map.h"
#include "engine/gap_finder.h"
#include "engine/gap_index.h"
#include "engine/messages.h"
#include "engine/platform/platform.h"
#include "engine/throttle.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Largest chunk RelocateItem hands to one MoveRangeWithFallback: 1 GiB worth of clusters.
uint64_t ChunkLimit(const DefragContext* context) {
  // Avoids a division by zero. With 4096-byte clusters the limit below is 0x40000000 / 4096 =
  // 262144 clusters.
  if (context->ClusterBytes == 0) return 0x100000;
  // Clusters above 1 GiB would give a limit of 0 and a loop that never advances.
  return std::max<uint64_t>(1, 0x40000000 / context->ClusterBytes);
}

// Sends one FSCTL_MOVE_FILE, framed by the busy and free paints of its target.
uint32_t SendMoveRequest(DefragContext* context, ZHandle handle, uint64_t vcn, uint64_t lcn,
                         uint64_t clusters) {
  context->OnPaintClusters(context, lcn, lcn + clusters, PaintBusy);
  MoveFileData request{handle, static_cast<int64_t>(vcn), static_cast<int64_t>(lcn),
                       static_cast<uint32_t>(clusters)};
  uint32_t error = CurrentPlatform().ControlDevice(context->VolumeDevice, ZW_FSCTL_MOVE_FILE,
                                                   &request, sizeof request, nullptr, 0, nullptr);
  context->PhaseWorkDone += clusters;
  // The target is painted free even after a success; MoveRange then draws the item from its newly
  // read extents.
  context->OnPaintClusters(context, lcn, lcn + clusters, PaintFree);
  return error;
}

// A temporary place of at least `count` clusters on the far side of the item from the target.
bool FindTemporaryPlace(DefragContext* context, const FileItem* item, uint64_t oldLcn,
                        uint64_t newLcn, uint64_t count, int movingUp, uint64_t* temporaryLcn) {
  uint64_t gapBegin = 0;
  uint64_t gapEnd = 0;
  if (movingUp != 0) {
    if (LocateGap(context, context->Zone[1], oldLcn, count, 1, 1, &gapBegin, &gapEnd) == 0) {
      return false;
    }
    *temporaryLcn = gapEnd - count;
    return true;
  }
  uint64_t itemClusters = item->AllocatedClusters;
  uint64_t start = oldLcn + itemClusters;
  // A copy placed right after the item could run into the target.
  if (oldLcn + 2 * itemClusters >= newLcn) start = std::max(start, newLcn + itemClusters);
  if (LocateGap(context, start, 0, count, 1, 0, &gapBegin, &gapEnd) == 0) return false;
  *temporaryLcn = gapBegin;
  return true;
}

using ClusterRanges = std::vector<std::pair<uint64_t, uint64_t>>;

void AddExtents(const FileItem* item, ClusterRanges* ranges) {
  uint64_t vcn = 0;
  for (const Fragment* fragment = item->FragmentList; fragment != nullptr;
       fragment = fragment->NextFragment) {
    if (fragment->Lcn != VirtualLcn) {
      ranges->emplace_back(fragment->Lcn, fragment->Lcn + (fragment->NextVcn - vcn));
    }
    // A fragment stores just its end, so vcn carries the start of the next one and must advance
    // over virtual extents too. NextVcn 8 at LCN 100, virtual up to 16, then NextVcn 20 at LCN 300
    // give 100 to 108 and 300 to 304.
    vcn = fragment->NextVcn;
  }
}

// Brings the gap index up to date over every range a request may have changed, merging ranges
// that lie close together into one bitmap read.
void RefreshGapIndex(DefragContext* context, GapIndex* index, ClusterRanges* ranges) {
  std::sort(ranges->begin(), ranges->end());
  constexpr uint64_t kMergeDistance = 512;
  for (size_t i = 0; i < ranges->size();) {
    uint64_t first = (*ranges)[i].first;
    uint64_t end = (*ranges)[i].second;
    // Sorting lets one pass merge neighbours. 100 to 200 and 600 to 700 become one read, as 600 <=
    // 200 + 512; a range at 1300 starts a new one, being above 1212. The maximum keeps a range
    // nested in a longer one from shortening it.
    for (++i; i < ranges->size() && (*ranges)[i].first <= end + kMergeDistance; ++i) {
      end = std::max(end, (*ranges)[i].second);
    }
    if (!index->Refresh(context, first, end)) return;
  }
}

}  // namespace

MoveOutcome TryRelocateItem(DefragContext* context, FileItem* item, uint64_t newLcn,
                            uint64_t offset, uint64_t count, int movingUp) {
  assert(count >= 1);
  if (!IsRelocatable(item)) return MoveOutcome::Refused;
  ZHandle handle = OpenItemFile(context, item);
  if (handle == nullptr || handle == ZORBINAX_INVALID_HANDLE) return MoveOutcome::NotOpened;
  uint64_t limit = ChunkLimit(context);
  uint64_t done = 0;
  // Starting at 0 makes a stop before the first chunk come out as Stopped, not Moved.
  int lastResult = 0;
  while (!StopRequested(context)) {
    // The last chunk takes what is left: 600000 clusters with a limit of 262144 go as 262144,
    // 262144 and 75712.
    uint64_t chunk = std::min(count - done, limit);
    lastResult =
        MoveRangeWithFallback(context, item, handle, newLcn + done, offset + done, chunk, movingUp);
    if (lastResult == 0) break;
    done += chunk;
    if (done >= count) break;
  }
  CurrentPlatform().FlushFileBuffers(handle);
  CurrentPlatform().CloseHandle(handle);
  if (lastResult == 1) return MoveOutcome::Moved;
  // A stop ends the work without holding it against the item.
  if (StopRequested(context)) return MoveOutcome::Stopped;
  return MoveOutcome::Failed;
}

int RelocateItem(DefragContext* context, FileItem* item, uint64_t newLcn, uint64_t offset,
                 uint64_t count, int movingUp) {
  switch (TryRelocateItem(context, item, newLcn, offset, count, movingUp)) {
    case MoveOutcome::Moved:
      return 1;
    case MoveOutcome::NotOpened:
    // These two outcomes count against the item; a refusal or a stop leaves its flag as it was.
    case MoveOutcome::Failed:
      MarkUnmovable(context, item);
      return 0;
    case MoveOutcome::Refused:
    case MoveOutcome::Stopped:
      return 0;
  }
  return 0;
}

void MarkUnmovable(DefragContext* context, FileItem* item) {
  item->IsUnmovable = 1;
  PaintItem(context, item, 0, 0, 0);
}

int MoveRangeWithFallback(DefragContext* context, FileItem* item, ZHandle handle, uint64_t newLcn,
                          uint64_t offset, uint64_t count, int movingUp) {
  // Read before the first move, because MoveRange reloads the fragment list and the search for a
  // temporary place needs to know where the item came from.
  uint64_t oldLcn = GetItemLcn(item);
  if (MoveRange(context, handle, item, newLcn, offset, count, 0) == 0) return 0;
  // This 0 is not held against the item: TryRelocateItem sees the same stop and reports Stopped.
  if (StopRequested(context)) return 0;
  if (IsFragmented(item, offset, count) == 0) return 1;

  context->OnMessage(3, item, context->Messages[42]);
  uint64_t temporaryLcn = 0;
  if (!FindTemporaryPlace(context, item, oldLcn, newLcn, count, movingUp, &temporaryLcn)) {
    return 0;
  }
  // Each extra pass is added to the total because SendMoveRequest counts its clusters as work
  // done. A chunk of 1000 that goes through all three moves adds 3000 to the work done and 2000 to
  // the total here.
  context->PhaseWorkTotal += count;
  if (MoveRange(context, handle, item, temporaryLcn, offset, count, 1) == 0) return 0;
  if (IsFragmented(item, offset, count) == 1) {
    context->OnMessage(3, item, context->Messages[45]);
    return 0;
  }
  context->PhaseWorkTotal += count;
  return MoveRange(context, handle, item, newLcn, offset, count, 1);
}

int MoveRange(DefragContext* context, ZHandle handle, FileItem* item, uint64_t newLcn,
              uint64_t offset, uint64_t count, int byFragment) {
  ThrottlePause(context);
  GapIndex* index = GapIndexOf(context);
  ClusterRanges touched;
  // The old extents must be noted now, since the reload below replaces the list that names them.
  // They are added again after the move, together with the target, so the index rereads both the
  // space left and the space taken.
  if (index != nullptr && index->Built()) AddExtents(item, &touched);
  uint32_t error = byFragment != 0
                       ? MoveRangeByFragment(context, handle, item, newLcn, offset, count)
                       : MoveRangeAtOnce(context, handle, item, newLcn, offset, count);
  PaintItem(context, item, 0, 0, 1);
  // The item's place in the tree depends on its first LCN, which the reload can change, so it is
  // taken out first and put back under the new key. This happens after a failed request too.
  TreeDetach(context, item);
  int loaded = LoadFragmentList(context, handle, item);
  TreeInsert(context, item);
  if (index != nullptr && index->Built()) {
    AddExtents(item, &touched);
    touched.emplace_back(newLcn, newLcn + count);
    RefreshGapIndex(context, index, &touched);
  }
  if (RedrawRequested(context)) {
    RepaintClusterMap(context);
  } else {
    PaintItem(context, item, 0, 0, 0);
  }

  if (error != ZW_ERROR_SUCCESS) {
    // The system's text is data, never a format.
    context->OnMessage(3, item, "%s", SystemErrorText(error).text);
    return 0;
  }
  // A move that succeeded still counts as failed when the list could not be read back, as the
  // item's new place is then unknown.
  return loaded != 0 ? 1 : 0;
}

uint32_t MoveRangeAtOnce(DefragContext* context, ZHandle handle, FileItem* item, uint64_t newLcn,
                         uint64_t offset, uint64_t count) {
  ExtentWalk walk(item);
  ExtentPlace place{};
  bool found = false;
  while (walk.Next(&place)) {
    // Finds the first extent that ends beyond the offset. With lengths 10 and 5, offset 10 passes
    // over the first, as 0 + 10 is not above 10, and lands at the start of the second.
    if (place.Offset + place.Length > offset) {
      found = true;
      break;
    }
  }
  uint64_t startingVcn;
  uint64_t fromLcn;
  if (found) {
    // Virtual extents make VCNs run ahead of offsets. With 10 clusters at VCN 0, a virtual extent
    // up to 26 and then 5 clusters at LCN 500, offset 12 becomes VCN 26 + 2 = 28 and LCN 502.
    startingVcn = place.Vcn + (offset - place.Offset);
    fromLcn = place.Extent->Lcn + (offset - place.Offset);
  } else {
    startingVcn = walk.Vcn() + (offset - walk.Offset());
    fromLcn = 0;
  }

  context->OnMove(item, count, fromLcn, newLcn, startingVcn);
  PaintItem(context, item, startingVcn, count, 0);
  return SendMoveRequest(context, handle, startingVcn, newLcn, count);
}

uint32_t MoveRangeByFragment(DefragContext* context, ZHandle handle, FileItem* item,
                             uint64_t newLcn, uint64_t offset, uint64_t count) {
  ExtentWalk walk(item);
  ExtentPlace place{};
  while (!StopRequested(context) && walk.Next(&place)) {
    if (place.Offset >= offset + count) break;
    if (place.Offset + place.Length <= offset) continue;

    uint64_t startingVcn;
    uint64_t target;
    uint64_t clusters;
    uint64_t fromLcn;
    // Only the first piece can begin inside an extent. With lengths 10 and 5, offset 4 and count
    // 8, it skips 4 and sends min(8, 6) = 6 clusters to newLcn; the next sends min(5, 4 + 8 - 10)
    // = 2 to newLcn + 6.
    if (place.Offset < offset) {
      uint64_t skip = offset - place.Offset;
      startingVcn = place.Vcn + skip;
      target = newLcn;
      clusters = std::min(count, place.Length - skip);
      fromLcn = place.Extent->Lcn + skip;
    } else {
      startingVcn = place.Vcn;
      target = newLcn + (place.Offset - offset);
      clusters = std::min(place.Length, offset + count - place.Offset);
      fromLcn = place.Extent->Lcn;
    }

    context->OnMove(item, clusters, fromLcn, target, startingVcn);
    if (RedrawRequested(context)) {
      RepaintClusterMap(context);
    } else {
      PaintItem(context, item, startingVcn, clusters, 0);
    }
    // The fragment list is not reloaded between pieces, so the walk goes on over the extents as
    // they were before the first request. MoveRange reads the list back afterwards, which also
    // picks up pieces moved before a failure.
    uint32_t error = SendMoveRequest(context, handle, startingVcn, target, clusters);
    if (error != ZW_ERROR_SUCCESS) return error;
  }
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
