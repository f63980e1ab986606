// The stand-ins for callbacks a caller leaves null: one per signature, so the engine never
// calls through a pointer of the wrong type.
#include "engine/ignore_callbacks.h"

namespace zorbinax {

void IgnoreStatus(DefragContext*) {}
void IgnoreMove(FileItem*, uint64_t, uint64_t, uint64_t, uint64_t) {}
void IgnoreAnalyze(DefragContext*, FileItem*) {}
void IgnoreMessage(int32_t, FileItem*, const char*, ...) {}
void IgnorePaintClusters(DefragContext*, uint64_t, uint64_t, int32_t) {}
void IgnoreResetDisplay(const char*, ...) {}

}  // namespace zorbinax
