// Placeholder until this responsibility is built.
#include "engine/gap_finder.h"

namespace zorbinax {

int LocateGap(DefragContext*, uint64_t, uint64_t, uint64_t, int, int, uint64_t*, uint64_t*) {
  return 0;
}

}  // namespace zorbinax
