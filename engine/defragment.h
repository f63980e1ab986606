// The first two strategies of a defragmentation: Fixup moves items that lie where they should not
// (fragmented, in MFT reserved space, below the start of their zone) to the first gap of their
// zone; Defragment then makes every item that is still fragmented contiguous.
#pragma once

#include "zorbinax/records.h"

namespace zorbinax {

// Publishes phase 2 and walks the tree in LCN order; files written in the last 15 minutes stay.
// Returns at the first item after a stop request.
void Fixup(DefragContext* context);

// Runs on under Fixup's phase, adding its work to PhaseWorkTotal: each fragmented item moves
// whole into a gap that holds it, else piece by piece into the largest gaps. Ends when no gap is
// left at all (message 44) or at the first item after a stop request.
void Defragment(DefragContext* context);

}  // namespace zorbinax
