// Forced fill (pack data towards the start) and Vacate (empty a cluster stretch).
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void ForcedFill(DefragContext* context);
uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count);

}  // namespace zorbinax
