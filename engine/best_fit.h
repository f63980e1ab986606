// Best-fit search: the item (or set of items) that best fills a gap.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

inline constexpr int AnyZone = 3;

FileItem* FindBestFit(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                      int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline, int depth);

}  // namespace zorbinax
