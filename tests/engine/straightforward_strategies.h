// The straightforward forms of ForcedFill, Vacate and SortZones, for comparison with the
// engine's indexed forms: same arguments, same results, same moves.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax::straightforward {

void ForcedFill(DefragContext* context);
uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count);
void SortZones(DefragContext* context, int sortKey);

}  // namespace zorbinax::straightforward
