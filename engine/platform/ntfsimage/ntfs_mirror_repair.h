// Mends what a stopped move of $MFT's clusters can leave of record 0 (which holds $MFT's
// runlist and which $MFTMirr copies): one copy written and the other not yet, or one copy torn
// by a stop inside its write (sectors of both versions, so its fixups no longer match).
// libntfs-3g refuses to mount such a volume, so the mend works on the raw device before any
// mount.
//
// Contract: it writes one copy of record 0 over the other, and only in these cases:
//  - both are whole and agree in everything but the mapping pairs of $MFT's unnamed data stream
//    (same VCN range and sizes), which only a stopped rewrite of that runlist produces: $MFT's
//    copy goes over the mirror's;
//  - one is torn and the other is a whole record 0 of $MFT: the whole one goes over the torn.
// Either runlist then describes a whole $MFT, since the move copies and syncs the data before it
// writes the record and frees the old clusters only after both. Anything else is left alone.
#pragma once

#include "engine/platform/fatimage/fat_device.h"

namespace zorbinax {

// True when it wrote a copy (and synced). False, with nothing written, when there was nothing of
// that kind to mend or a read failed; false too when the write failed.
bool RepairStoppedMftMove(FatDevice& device);

}  // namespace zorbinax
