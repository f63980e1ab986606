/*
 * Counts the runs of free clusters in each zone in one walk over the volume from LCN 0. A cluster
 * inside an MFT range counts as used, so it ends a run just as a file does.
 */
#include "engine/support/zone_gaps.h"

#include <algorithm>

namespace zorbinax::testing {
namespace {

bool InMftExcludes(const ZoneLayout& layout, uint64_t lcn) {
  return std::any_of(
      std::begin(layout.mftExcludes), std::end(layout.mftExcludes),
      [lcn](const MftExclude& range) { return lcn >= range.Start && lcn < range.End; });
}

int ZoneOf(const ZoneLayout& layout, uint64_t lcn) {
  if (lcn >= layout.zone[2]) return 2;
  if (lcn >= layout.zone[1]) return 1;
  return 0;
}

}  // namespace

ZoneLayout CopyZoneLayout(const DefragContext* context) {
  ZoneLayout layout;
  std::copy(context->Zone, context->Zone + 3, layout.zone);
  std::copy(context->MftExcludes, context->MftExcludes + 3, layout.mftExcludes);
  return layout;
}

std::array<uint64_t, 3> CountGapsPerZone(const SimVolume& volume, const ZoneLayout& layout) {
  std::array<uint64_t, 3> gaps{};
  bool previousFree = false;
  int previousZone = -1;
  for (uint64_t lcn = 0; lcn < volume.Clusters(); ++lcn) {
    bool free = volume.IsClusterFree(lcn) && !InMftExcludes(layout, lcn);
    int zone = ZoneOf(layout, lcn);
    // A gap is counted at its first cluster. With zone 1 starting at 100, free clusters 90 to 109
    // add one gap to zone 0 and one to zone 1.
    if (free && (!previousFree || zone != previousZone)) ++gaps[zone];
    previousFree = free;
    previousZone = zone;
  }
  return gaps;
}

}  // namespace zorbinax::testing
