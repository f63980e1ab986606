// Whether $Bitmap and the runlists of every file agree: each cluster a runlist holds is marked
// in use, no cluster is held twice, and no cluster is marked in use that no runlist holds (what
// an interrupted move can leave). Moves rely on the bitmap to find free clusters, so a volume
// that fails this is not written.
#pragma once

#include <string>

#include "engine/platform/ntfsimage/ntfs_library.h"

namespace zorbinax {

// Empty when they agree; otherwise the first few disagreements, in one line.
std::string FindBitmapDisagreement(ntfs_volume* volume);

}  // namespace zorbinax
