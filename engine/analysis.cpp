// Placeholder until this responsibility is built.
#include "engine/analysis.h"

namespace zorbinax {

void RunAnalysis(DefragContext*, const ZChar*) {}
void WalkDirectory(DefragContext*, const ZChar*) {}
void AddMetafileItem(DefragContext*, const ZChar*) {}

}  // namespace zorbinax
