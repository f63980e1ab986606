// Whether $Bitmap and the runlists of every file agree: each cluster a runlist holds is marked
// in use, no cluster is held twice, and no cluster is marked in use that no runlist holds (what
// an interrupted move can leave). Moves rely on the bitmap to find free clusters, so a volume
// that fails this is not written.
#pragma once

#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_image_open.h"
#include "engine/platform/ntfsimage/ntfs_catalog.h"

namespace zorbinax {

// Why writing stops when $Bitmap's read fails: moves then cannot tell free clusters from taken
// ones, and the volume's free space is unknown (not "none").
inline constexpr const char* kBitmapUnreadableReason = "the volume bitmap ($Bitmap) cannot be read";

struct BitmapCheck {
  std::string disagreement;  // empty when they agree; else the first few, in one line
  // When the only disagreement is clusters marked in use that no file holds (what a stopped
  // move leaves): those clusters. Empty otherwise.
  std::vector<ClusterRun> unheld;
  // Clusters marked in use that no file holds, whatever else disagrees (where a stopped run's
  // intent record is looked for).
  std::vector<ClusterRun> unclaimed;
  // $Bitmap's read failed: nothing was compared, and disagreement says so.
  bool bitmapUnreadable = false;
};

// The runlists are those the catalog's pass over $MFT found.
BitmapCheck CheckBitmap(ntfs_volume* volume, const NtfsCatalog& catalog);

// What in the mounted volume only Windows may mend (a dirty flag, hibernation, an unfinished
// journal); an empty reason when there is none (ntfs_mount.cpp).
WriteRisk WindowsStateRisk(ntfs_volume* volume);

}  // namespace zorbinax
