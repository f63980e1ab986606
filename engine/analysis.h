// Volume analysis: the directory walk, metafiles, item classification and zones.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void RunAnalysis(DefragContext* context, const ZChar* path);
void WalkDirectory(DefragContext* context, const ZChar* pattern);
void AddMetafileItem(DefragContext* context, const ZChar* name);

}  // namespace zorbinax
