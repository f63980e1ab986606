// Whether $Bitmap and the runlists of every file agree: each cluster a runlist holds is marked
// in use, no cluster is held twice, and no cluster is marked in use that no runlist holds (what
// an interrupted move can leave). Moves rely on the bitmap to find free clusters, so a volume
// that fails this is not written.
#pragma once

#include <string>

#include "engine/platform/ntfsimage/ntfs_catalog.h"

namespace zorbinax {

// Empty when they agree; otherwise the first few disagreements, in one line. The runlists are
// those the catalog's pass over $MFT found.
std::string FindBitmapDisagreement(ntfs_volume* volume, const NtfsCatalog& catalog);

}  // namespace zorbinax
