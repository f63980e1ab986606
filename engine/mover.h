// The item mover: every relocation of file data in the engine goes through here, as
// FSCTL_MOVE_FILE requests on the volume handle. The engine never reads or writes file contents;
// after each attempt it reads the item's fragment list back, so its view never drifts from disk.
//
// Thread safety: the mover runs on the engine's thread only. RunState and RedrawRequest are the
// only data other threads touch, and they are read through run_state.h.
//
// Ranges: a range of an item is an ItemOffset and a count. An ItemOffset counts the item's
// allocated clusters in VCN order, virtual extents (Lcn == VirtualLcn) not counted; ItemOffset 0
// is the first allocated cluster and AllocatedClusters one past the last.
//
// Invariants kept for the callers:
//  1. An item is out of the tree only between TreeDetach and TreeInsert inside MoveRange; its
//     FragmentList and AllocatedClusters change only there, and are re-read after every
//     attempt, failed or not.
//  2. Every request is announced by OnMove, framed by a PaintBusy and a PaintFree over its target
//     range, and adds its cluster count to PhaseWorkDone whatever its outcome.
//  3. A request already sent always completes. Stops are honoured between requests only: by
//     RelocateItem before each chunk, by MoveRangeWithFallback after its first request, and by
//     MoveRangeByFragment before each piece.
//  4. Once analysis is done, IsUnmovable is set only through MarkUnmovable: by RelocateItem, by
//     a caller of TryRelocateItem that gives a failed item up, and by a caller that opens the
//     item itself and cannot; nothing clears it, and a stop never sets it.
#pragma once

#include <cstdint>

#include "engine/extent_walk.h"
#include "zorbinax/records.h"

namespace zorbinax {

// Moves Count clusters of the item from ItemOffset Offset to NewLcn, in chunks of at most 1 GiB
// worth of clusters, through an own handle. 1 when every chunk attempted succeeded (a stop may
// have ended the loop between chunks). 0 when the item is refused (unmovable, excluded, nothing
// allocated: nothing changes), cannot be opened (IsUnmovable set) or a chunk failed (IsUnmovable
// set unless a stop was requested).
// `movingUp` is 1 only when the item moves towards the end of the volume.
// REQUIRES: count >= 1.
int RelocateItem(DefragContext* context, FileItem* item, uint64_t newLcn, uint64_t offset,
                 uint64_t count, int movingUp);

// What TryRelocateItem did.
enum class MoveOutcome {
  Moved,      // every chunk attempted succeeded (a stop may have ended the loop between chunks)
  Refused,    // unmovable, excluded or nothing allocated: nothing was tried
  NotOpened,  // the item could not be opened: no request was sent
  Failed,     // a chunk failed
  Stopped,    // a stop came before any chunk completed, or with the last one failed
};

// RelocateItem without its verdict on the item: nothing is marked, so a caller that retries
// a failed move can decide itself when the item counts as unmovable.
// REQUIRES: count >= 1.
MoveOutcome TryRelocateItem(DefragContext* context, FileItem* item, uint64_t newLcn,
                            uint64_t offset, uint64_t count, int movingUp);

// Sets IsUnmovable and repaints the item, so the run leaves it alone and the map shows why.
void MarkUnmovable(DefragContext* context, FileItem* item);

// One chunk: a move at once, and when the range is left fragmented a move by fragment through a
// temporary gap on the far side of the item and then to NewLcn. 1 when the first move left the
// range contiguous, or when the final move by fragment succeeded (its result is not checked for
// contiguity); 0 otherwise. Never sets IsUnmovable.
// REQUIRES: `handle` is the item's open handle; it stays open.
int MoveRangeWithFallback(DefragContext* context, FileItem* item, ZHandle handle, uint64_t newLcn,
                          uint64_t offset, uint64_t count, int movingUp);

// One attempt with a method (byFragment 1: one request per extent), with the throttle before it
// and the fragment list, tree position and map brought up to date after it. 1 when every request
// succeeded and the fragment list was read again; 0 otherwise, the error text reported at level 3.
// REQUIRES: `handle` is the item's open handle; the item is in the tree.
int MoveRange(DefragContext* context, ZHandle handle, FileItem* item, uint64_t newLcn,
              uint64_t offset, uint64_t count, int byFragment);

// The whole range in one request. Returns the request's Windows error code, 0 on success.
// REQUIRES: `handle` is the item's open handle.
uint32_t MoveRangeAtOnce(DefragContext* context, ZHandle handle, FileItem* item, uint64_t newLcn,
                         uint64_t offset, uint64_t count);

// One request per extent the range touches, pieces landing back to back from NewLcn. Returns the
// first failing request's Windows error code (later pieces are not tried), else 0.
// REQUIRES: `handle` is the item's open handle.
uint32_t MoveRangeByFragment(DefragContext* context, ZHandle handle, FileItem* item,
                             uint64_t newLcn, uint64_t offset, uint64_t count);

// The items RelocateItem does not refuse: movable, not excluded, with clusters on disk.
inline bool IsRelocatable(const FileItem* item) {
  return !item->IsUnmovable && !item->IsExcluded && item->AllocatedClusters != 0;
}

}  // namespace zorbinax
