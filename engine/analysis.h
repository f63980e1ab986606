// Volume analysis, the first phase of every volume: walks the directories of the target path,
// loads and classifies every item, paints it, inserts it into the item tree, keeps the running
// counters, and finally sets the zone boundaries Zone[1] and Zone[2].
//
// Runs on the engine's thread only. A stop request ends every level of the walk after the entry
// at work; the zones and the closing OnAnalyze still follow.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// The analysis phase for one volume (phase 1); path is a root, mount point or user path.
// REQUIRES: the volume is open in the context and the item tree is empty.
void RunAnalysis(DefragContext* context, const ZChar* path);

// Analyses every entry matching pattern (a directory, "\" and a name that may hold wildcards),
// the contents of each subdirectory before the subdirectory itself.
void WalkDirectory(DefragContext* context, const ZChar* pattern);

// Analyses and inserts one NTFS metafile of VolumeRoot, even when it has no clusters.
// REQUIRES: VolumeRoot is set.
void AddMetafileItem(DefragContext* context, const ZChar* name);

}  // namespace zorbinax
