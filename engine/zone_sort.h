// Zone sort: rewrites each zone in the order of a sort key.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// SortKey: 0 name, 1 size, 2 last access (newest first), 3 last change, 4 creation.
int CompareForSort(int sortKey, const FileItem* a, const FileItem* b);
void SortZones(DefragContext* context, int sortKey);

}  // namespace zorbinax
