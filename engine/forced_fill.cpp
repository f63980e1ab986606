// Placeholder until this responsibility is built.
#include "engine/forced_fill.h"

namespace zorbinax {

void ForcedFill(DefragContext*) {}
uint64_t Vacate(DefragContext*, uint64_t low, uint64_t) {
  return low;
}

}  // namespace zorbinax
