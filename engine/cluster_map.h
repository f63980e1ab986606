// Cluster-map colouring through OnPaintClusters.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void PaintItem(DefragContext* context, FileItem* item, uint64_t busyOffset, uint64_t busySize,
               int erase);
void RepaintClusterMap(DefragContext* context);

}  // namespace zorbinax
