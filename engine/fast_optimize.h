// Fast optimize (fill each zone's gaps from their start with items of the zone lying above) and
// move up (fill the gaps above zone 1 from their end with items lying below). Both move whole
// items chosen by the best-fit search and give a gap up after 5 failed moves in a row.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Zones 0, 1 and 2 in turn, publishing phase 5 for each.
void FastOptimize(DefragContext* context);

// From the end of the volume down to the start of zone 1, publishing phase 6 once.
void MoveUp(DefragContext* context);

// Move up's count of what could fill a gap: the clusters of the movable items, of any zone, met
// walking up the tree until the first movable item that starts at or above gapEnd.
uint64_t MovableClustersBelow(DefragContext* context, uint64_t gapEnd);

}  // namespace zorbinax
