// Finding runs of free clusters in the volume bitmap, never inside the MFT reserved ranges.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// 1 when a gap is delivered into gapBegin/gapEnd (either may be null), else 0.
int LocateGap(DefragContext* context, uint64_t minimumLcn, uint64_t maximumLcn,
              uint64_t minimumSize, int mustFit, int findHighest, uint64_t* gapBegin,
              uint64_t* gapEnd);

}  // namespace zorbinax
