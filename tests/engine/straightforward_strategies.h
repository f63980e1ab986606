// The straightforward forms of FastOptimize, MoveUp, ForcedFill, Vacate, SortZones and
// FindBestFit, for comparison with the engine's indexed forms: same arguments, same results,
// same moves, messages and progress figures. They follow the strategies' algorithms step by
// step; where one departs from the plain algorithm, a comment starting with "Mend:" says how
// and why.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax::straightforward {

void FastOptimize(DefragContext* context);
void MoveUp(DefragContext* context);
void ForcedFill(DefragContext* context);
uint64_t Vacate(DefragContext* context, uint64_t low, uint64_t count);
void SortZones(DefragContext* context, int sortKey);
FileItem* FindBestFit(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                      int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline, int depth);
// FindBestFit as an outer call that tries every set of smaller items below each partial fit,
// also those that cannot fill the rest: the answers the engine's pruned search must match.
FileItem* FindBestFitTryingEverySet(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd,
                                    int perfectFit, int itemsAbove, int zone);

}  // namespace zorbinax::straightforward
