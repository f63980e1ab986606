// Callbacks that do nothing, one per callback signature, for the ones a caller leaves null.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void IgnoreStatus(DefragContext* context);
void IgnoreMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn);
void IgnoreAnalyze(DefragContext* context, FileItem* item);
void IgnoreMessage(int32_t level, FileItem* item, const char* format, ...);
void IgnorePaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn,
                         int32_t colour);
void IgnoreResetDisplay(const char* format, ...);

}  // namespace zorbinax
