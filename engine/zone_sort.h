// Zone sort: rewrites each zone so that its items follow one another in the order of a sort key,
// clearing the space ahead with Vacate. CompareForSort is the order.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// SortKey: 0 name, 1 size, 2 last access (newest first), 3 last change, 4 creation; any other
// key orders by the tie-breaks alone. Negative when a sorts before b, 0 when equal, positive
// when after. Pure.
int CompareForSort(int sortKey, const FileItem* a, const FileItem* b);

// Sorts zones 0, 1 and 2 in turn, publishing phase 4 for each. Items that cannot be laid down
// stay where they are.
void SortZones(DefragContext* context, int sortKey);

}  // namespace zorbinax
