// Mends what a stopped move of $MFT's clusters can leave of record 0 (which holds $MFT's
// runlist and which $MFTMirr copies): one copy written and the other not yet, or one copy torn
// by a stop inside its write (sectors of both versions, so its fixups no longer match).
// libntfs-3g refuses to mount such a volume, so the mend works on the raw device before any
// mount.
//
// Contract: it finds a mend (and writes nothing) only in these cases:
//  - both are whole and agree in everything but the mapping pairs of $MFT's unnamed data stream
//    (same VCN range and sizes), which only a stopped rewrite of that runlist produces: $MFT's
//    copy goes over the mirror's;
//  - one is torn and the other is a whole record 0 of $MFT: the whole one goes over the torn.
// Either runlist then describes a whole $MFT, since the move copies and syncs the data before it
// writes the record and frees the old clusters only after both. Anything else is left alone.
// The caller writes the mend only to a volume it may write (not dirty, hibernated, nor with an
// unfinished journal) on which a stopped run left its intent record, which it can check in a
// read-only mount that reads the mend's bytes at its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_device.h"

namespace zorbinax {

// The whole copy of record 0 as it lies on the disk (fixups applied), the place it was read
// from and the place of the copy it goes over; record empty when there is nothing of that kind
// to mend or a read failed.
// damage and source say it for the user: "the copy of $MFT's record 0 in $MFTMirr out of date",
// "$MFT".
struct MirrorMend {
  uint64_t from = 0;
  uint64_t to = 0;
  std::vector<uint8_t> record;
  std::string damage;
  std::string source;
};
MirrorMend FindStoppedMftMove(FatDevice& device);

}  // namespace zorbinax
