// Finding gaps (runs of free clusters) in the volume bitmap for the strategies and the mover.
// Clusters of the MFT reserved ranges count as in use, so a gap never reaches into them. The
// bitmap is a snapshot: a gap found may be taken before the caller uses it.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// True when the cluster lies in an MFT reserved range, which counts as in use.
inline bool InMftExcludes(const DefragContext* context, uint64_t lcn) {
  for (const MftExclude& range : context->MftExcludes) {
    if (range.Start <= lcn && lcn < range.End) return true;
  }
  return false;
}

// Searches the gaps that begin at or after `minimumLcn` (a free run begun before it counts from
// it) and end at `maximumLcn` at the latest (0: the end of the volume; a run going on past it
// ends there). With `findHighest` 0 delivers the first gap of at least `minimumSize` clusters,
// with 1 the last one; failing that, with `mustFit` 0, the largest gap passed (the lowest of equal
// ones). A highest or largest gap that begins at LCN 0 counts as none. An unreadable bitmap is
// reported at level 1 (message 12). While a volume run has its gap index attached (gap_index.h)
// the search asks the index and reports only the gap it delivers at level 6 (message 13);
// without one it scans the bitmap and reports every gap it passes.
// Returns 1 and stores the gap's first LCN and the LCN after it where the caller asked (either
// pointer may be null), or 0 and leaves both untouched.
int LocateGap(DefragContext* context, uint64_t minimumLcn, uint64_t maximumLcn,
              uint64_t minimumSize, int mustFit, int findHighest, uint64_t* gapBegin,
              uint64_t* gapEnd);

}  // namespace zorbinax
