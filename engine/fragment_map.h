// Opening items and reading their extents (retrieval pointers).
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// An open handle, or 0 when the item cannot be opened (reported at level 4).
ZHandle OpenItemFile(DefragContext* context, FileItem* item);
// Rebuilds FragmentList, AllocatedClusters and the three times; 1 when complete, else 0.
int LoadFragmentList(DefragContext* context, ZHandle handle, FileItem* item);

}  // namespace zorbinax
