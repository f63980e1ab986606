// Cluster-map colouring: the engine never draws, it tells the front end through OnPaintClusters
// which range of clusters now shows which ClusterPaint code. PaintItem paints (or erases, or
// marks as busy) the extents of one item; RepaintClusterMap repaints the whole volume.
//
// Runs on the engine's thread only. RepaintClusterMap is the one place, after the start of a
// run, that clears RedrawRequest.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Paints every non-virtual extent of the item, one OnPaintClusters call per segment. Erase
// clear: the item's code (unmovable over fragmented over contiguous), with the VCN range
// [busyOffset, busyOffset + busySize) cut out as PaintBusy. Erase set: PaintFree, except
// PaintUnmovable inside an MFT reserved range; the busy range is ignored.
// REQUIRES: item's FragmentList is a VCN chain in ascending order.
void PaintItem(DefragContext* context, FileItem* item, uint64_t busyOffset, uint64_t busySize,
               int erase);

// Clears the map, paints free and used runs from the volume bitmap, then the MFT reserved
// ranges, then every item of the tree in ascending LCN order, and clears RedrawRequest.
// Does nothing at all while VolumeDevice is 0 (no volume opened yet).
void RepaintClusterMap(DefragContext* context);

}  // namespace zorbinax
