// The item mover: relocates ranges of an item with the file system's move operation.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

int RelocateItem(DefragContext* context, FileItem* item, uint64_t newLcn, uint64_t offset,
                 uint64_t count, int movingUp);
int MoveRangeWithFallback(DefragContext* context, FileItem* item, ZHandle handle, uint64_t newLcn,
                          uint64_t offset, uint64_t count, int movingUp);
int MoveRange(DefragContext* context, ZHandle handle, FileItem* item, uint64_t newLcn,
              uint64_t offset, uint64_t count, int byFragment);
uint32_t MoveRangeAtOnce(DefragContext* context, ZHandle handle, FileItem* item, uint64_t newLcn,
                         uint64_t offset, uint64_t count);
uint32_t MoveRangeByFragment(DefragContext* context, ZHandle handle, FileItem* item,
                             uint64_t newLcn, uint64_t offset, uint64_t count);

}  // namespace zorbinax
