// Forced fill (pack the data towards the start of the volume) and Vacate (empty a stretch of
// clusters for the zone sort). Both move clusters through the mover without regard to which
// file they belong to, and test RunState after every step.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/extent_index.h"
#include "zorbinax/records.h"

namespace zorbinax {

// Fills each gap from the start of the volume with the last clusters of the highest extent,
// until no data lies above the first gap left. Publishes phase 3 (no zone). An item that cannot
// be opened drops out and leaves its gap to the next highest extent. An item whose bite the
// volume refuses is held out while the next highest extents try the same gap: when one of them
// moves, the items refused there are marked unmovable; when five in a row are refused, or no
// other extent lies above the gap, the clusters all of them were refused are passed (a second
// pass in one free run passes the whole run) and they come back unmarked, as suspects that do
// not count towards the next five. One item alone refused with nothing else to try is marked.
void ForcedFill(DefragContext* context);

// Moves every eligible item with an extent in [low, low + count + slack) to gaps beyond the zone
// being sorted; the slack is 0.5 % of the volume, at least 65536 clusters, cut at the volume's
// end. Returns the LCN up to which the stretch has been dealt with, never below low.
// REQUIRES: StatusZone is 0, 1 or 2 (the zone the sort works on).
uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count);

// Vacate with an index of extents that the caller keeps across its calls, so that a call costs
// the extents it takes and not a gathering of every extent of the volume. Vacate refreshes the
// index after each of its move attempts and then calls `moved` (when given) with the item.
// REQUIRES: as above; `extents` is lowest first, its floor at or below low, and refreshed after
// every move attempt since it was built.
uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count, ExtentIndex* extents,
                const std::function<void(FileItem*)>& moved);

}  // namespace zorbinax
