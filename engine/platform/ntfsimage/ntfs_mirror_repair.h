// Mends the one disagreement a stopped move of $MFT's clusters can leave: record 0 (which holds
// $MFT's runlist) written in $MFT but not yet in $MFTMirr, or the other way round. libntfs-3g
// refuses to mount such a volume, so the mend works on the raw device before any mount.
//
// Contract: the mirror's record 0 is overwritten with $MFT's only when the two are valid
// records that agree in everything but the mapping pairs of $MFT's unnamed data stream (same
// VCN range and sizes), which only a stopped rewrite of that runlist produces; either runlist
// then describes a whole $MFT, since the move copies and syncs the data before it writes the
// record and frees the old clusters only after both. Anything else is left alone.
#pragma once

#include "engine/platform/fatimage/fat_device.h"

namespace zorbinax {

// True when it wrote the mirror (and synced). False, with nothing written, when there was
// nothing of that kind to mend or a read failed; false too when the write failed.
bool RepairStoppedMftMove(FatDevice& device);

}  // namespace zorbinax
