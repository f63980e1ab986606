// Free space of a simulated volume counted per zone, for tests of what the strategies promise
// about gathering it. A gap is a run of free clusters outside the MFT reserved ranges, cut at
// the zone boundaries, so that each zone's gaps are counted on their own.
#pragma once

#include <array>
#include <cstdint>

#include "engine/platform/sim/sim_volume.h"
#include "zorbinax/records.h"

namespace zorbinax::testing {

// The zone starts and MFT reserved ranges of a run, copied out of its DefragContext.
struct ZoneLayout {
  uint64_t zone[3] = {};
  MftExclude mftExcludes[3] = {};
};

ZoneLayout CopyZoneLayout(const DefragContext* context);

// Gaps in zones 0, 1 and 2 of the volume's bitmap as it is now.
std::array<uint64_t, 3> CountGapsPerZone(const SimVolume& volume, const ZoneLayout& layout);

}  // namespace zorbinax::testing
