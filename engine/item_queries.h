// Whole-item questions over the public item queries, so that callers ask them one way.
#pragma once

#include "zorbinax/records.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {

// True when the item's allocated clusters do not lie in one contiguous run.
inline bool IsItemFragmented(const FileItem* item) {
  return IsFragmented(item, 0, item->AllocatedClusters) == 1;
}

}  // namespace zorbinax
