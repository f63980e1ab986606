// Fixup moves items that lie where they should not (fragmented, in MFT reserved space, below
// their zone) to the first gap of their zone; Defragment then makes every item that is still
// fragmented contiguous, whole when a gap holds it, else piece by piece into the largest gaps.
#include "engine/defragment.h"

#include <algorithm>
#include <cstdint>

#include "base/run_state.h"
#include "engine/cluster_map.h"
#include "engine/fragment_map.h"
#include "engine/gap_finder.h"
#include "engine/item_queries.h"
#include "engine/item_zone.h"
#include "engine/mover.h"
#include "engine/platform/platform.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// FILETIME units of 100 ns.
inline constexpr uint64_t kRecentlyWritten = 9'000'000'000;  // 15 minutes
inline constexpr uint64_t kRecountInterval = 200'000'000;    // 20 seconds

uint64_t NowFileTime() {
  uint64_t now = 0;
  CurrentPlatform().NowFileTime(&now);
  return now;
}

// Clusters of the eligible items from `item` to the end of the tree.
uint64_t EligibleClustersFrom(FileItem* item) {
  uint64_t clusters = 0;
  for (; item != nullptr; item = TreeNext(item)) {
    if (IsRelocatable(item)) clusters += item->AllocatedClusters;
  }
  return clusters;
}

// Decides whether Fixup moves an item and reports why.
bool MustFixUp(DefragContext* context, FileItem* item, int zone) {
  uint64_t lcn = GetItemLcn(item);
  bool flagged = false;
  if (IsItemFragmented(item)) {
    context->OnMessage(4, item, context->Messages[53]);
    flagged = true;
  } else if (InMftExcludes(context, lcn)) {
    context->OnMessage(4, item, context->Messages[54]);
    flagged = true;
  }
  bool belowZone = zone != 0 && lcn < context->Zone[zone];
  if (belowZone && !flagged) context->OnMessage(4, item, context->Messages[zone == 1 ? 55 : 56]);
  return flagged || belowZone;
}

// Files written in the last 15 minutes are probably still in use and are left alone.
bool RecentlyWritten(const FileItem* item, uint64_t now) {
  if (item->IsDirectory) return false;
  FileAttributeData data;
  if (CurrentPlatform().FileAttributes(item->FullPath, &data) != ZW_ERROR_SUCCESS) return false;
  return data.LastWriteTime + kRecentlyWritten > now;
}

// Fixup's cached gap of each zone: [Begin, End), empty when Begin equals End.
struct ZoneGaps {
  uint64_t Begin[3] = {0, 0, 0};
  uint64_t End[3] = {0, 0, 0};

  // Clusters [lcn, lcn + clusters) are taken: no other zone's cached gap may still offer them.
  void Taken(int zone, uint64_t lcn, uint64_t clusters) {
    for (int other = 0; other < 3; ++other) {
      if (other == zone || Begin[other] >= lcn + clusters || End[other] <= lcn) continue;
      End[other] = Begin[other];
    }
  }

  // After a failed move the data may lie anywhere (a temporary place included): every zone
  // searches afresh.
  void Forget() {
    for (int zone = 0; zone < 3; ++zone) End[zone] = Begin[zone];
  }
};

// Fixup's handling of one item that must move. False when no gap holds it, so that no move
// was attempted.
bool FixUpItem(DefragContext* context, FileItem* item, int zone, ZoneGaps& gaps) {
  uint64_t clusters = item->AllocatedClusters;
  if (clusters > gaps.End[zone] - gaps.Begin[zone] &&
      LocateGap(context, context->Zone[zone], 0, clusters, 1, 0, &gaps.Begin[zone],
                &gaps.End[zone]) == 0) {
    context->OnMessage(2, item, context->Messages[25], GetItemLcn(item), clusters);
    gaps.End[zone] = gaps.Begin[zone];
    return false;
  }
  uint64_t target = gaps.Begin[zone];
  if (RelocateItem(context, item, target, 0, clusters, 0) == 0) {
    gaps.Forget();
    return true;
  }
  gaps.Begin[zone] += clusters;
  gaps.Taken(zone, target, clusters);
  return true;
}

// A gap for the rest of an item from `minimumLcn`: the first that holds it, else the largest.
bool FindDefragmentGap(DefragContext* context, uint64_t minimumLcn, uint64_t clusters,
                       uint64_t* gapBegin, uint64_t* gapEnd) {
  return LocateGap(context, minimumLcn, 0, clusters, 0, 0, gapBegin, gapEnd) != 0;
}

// Advances `done` over the extents that are at least as large as the piece: they stay put.
uint64_t SkipLargeExtents(DefragContext* context, const FileItem* item, uint64_t done,
                          uint64_t piece) {
  ExtentWalk walk(item);
  ExtentPlace place{};
  while (walk.Next(&place)) {
    if (place.Offset < done) continue;
    if (piece > place.Length) break;
    done = place.Offset + place.Length;
    context->PhaseWorkDone += place.Length;
  }
  return done;
}

// Moves an item that no gap holds whole into the gaps piece by piece, starting with the gap
// [gapBegin, gapEnd). Failed pieces simply stay where they are.
void DefragmentPieceByPiece(DefragContext* context, FileItem* item, int zone, uint64_t gapBegin,
                            uint64_t gapEnd) {
  ZHandle handle = OpenItemFile(context, item);
  if (handle == nullptr || handle == ZORBINAX_INVALID_HANDLE) {
    MarkUnmovable(context, item);
    return;
  }
  uint64_t done = 0;
  for (;;) {
    uint64_t piece = std::min(gapEnd - gapBegin, item->AllocatedClusters - done);
    done = SkipLargeExtents(context, item, done, piece);
    if (done >= item->AllocatedClusters) break;
    piece = std::min(piece, item->AllocatedClusters - done);
    MoveRangeWithFallback(context, item, handle, gapBegin, done, piece, 0);
    done += piece;
    if (done >= item->AllocatedClusters) break;
    if (!FindDefragmentGap(context, context->Zone[zone], item->AllocatedClusters - done, &gapBegin,
                           &gapEnd)) {
      break;
    }
  }
  CurrentPlatform().FlushFileBuffers(handle);
  CurrentPlatform().CloseHandle(handle);
}

}  // namespace

void Fixup(DefragContext* context) {
  PublishStatus(context, 2, -1);
  uint64_t now = NowFileTime();
  context->PhaseWorkTotal += EligibleClustersFrom(TreeSmallest(context->ItemTreeRoot));
  if (context->PhaseWorkTotal == 0) return;

  uint64_t lastRecount = now;
  ZoneGaps gaps;
  FileItem* next = nullptr;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr; item = next) {
    // Taken first: a move re-inserts the item elsewhere in the tree.
    next = TreeNext(item);
    if (StopRequested(context)) return;
    if (!IsRelocatable(item)) continue;
    int zone = ItemZone(item);
    if (!MustFixUp(context, item, zone)) continue;
    if (RecentlyWritten(item, now)) continue;
    // Progress is recounted only after a move attempt.
    if (!FixUpItem(context, item, zone, gaps)) continue;

    now = NowFileTime();
    if (now >= lastRecount + kRecountInterval) {
      context->PhaseWorkTotal = context->PhaseWorkDone + EligibleClustersFrom(next);
      lastRecount = now;
    }
  }
}

void Defragment(DefragContext* context) {
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    if (IsRelocatable(item) && IsItemFragmented(item)) {
      context->PhaseWorkTotal += item->AllocatedClusters;
    }
  }
  if (context->PhaseWorkTotal == 0 || context->ItemTreeRoot == nullptr) return;

  FileItem* next = nullptr;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr; item = next) {
    next = TreeNext(item);
    if (StopRequested(context)) return;
    if (!IsRelocatable(item) || !IsItemFragmented(item)) continue;
    int zone = ItemZone(item);
    uint64_t clusters = item->AllocatedClusters;
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    if (!FindDefragmentGap(context, context->Zone[zone], clusters, &gapBegin, &gapEnd) &&
        !FindDefragmentGap(context, 0, clusters, &gapBegin, &gapEnd)) {
      context->OnMessage(2, item, context->Messages[44]);
      return;
    }
    if (gapEnd - gapBegin >= clusters) {
      RelocateItem(context, item, gapBegin, 0, clusters, 0);
      continue;
    }
    DefragmentPieceByPiece(context, item, zone, gapBegin, gapEnd);
  }
}

}  // namespace zorbinax
