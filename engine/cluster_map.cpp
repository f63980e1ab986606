// Placeholder until this responsibility is built.
#include "engine/cluster_map.h"

namespace zorbinax {

void PaintItem(DefragContext*, FileItem*, uint64_t, uint64_t, int) {}
void RepaintClusterMap(DefragContext*) {}

}  // namespace zorbinax
