// Placeholder until this responsibility is built.
#include "engine/fast_optimize.h"

namespace zorbinax {

void FastOptimize(DefragContext*) {}
void MoveUp(DefragContext*) {}

}  // namespace zorbinax
