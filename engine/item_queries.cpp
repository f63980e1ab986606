// The item queries every strategy relies on: an item's first LCN, its number of contiguous
// runs, and whether a range of its clusters crosses a run boundary.
#include <cstdint>

#include "engine/extent_walk.h"
#include "zorbinax/zorbinax.h"

namespace {

// Walks the fragment list as a sequence of contiguous runs: virtual extents are skipped, and
// extents that lie back to back on the volume continue one run.
struct RunWalker {
  zorbinax::ExtentWalk extents;
  uint64_t expectedLcn = 0;  // LCN that would continue the current run
  bool seenOnDisk = false;

  explicit RunWalker(const FileItem* item) : extents(item) {}

  // Advances to the next non-virtual extent. Returns false at the end of the list; otherwise
  // sets *startsRun and *runOffset (ItemOffset of the extent's first cluster).
  bool Next(bool* startsRun, uint64_t* runOffset) {
    zorbinax::ExtentPlace place{};
    if (!extents.Next(&place)) return false;
    *startsRun = !seenOnDisk || place.Extent->Lcn != expectedLcn;
    *runOffset = place.Offset;
    seenOnDisk = true;
    expectedLcn = place.Extent->Lcn + place.Length;
    return true;
  }
};

}  // namespace

extern "C" {

uint64_t GetItemLcn(const FileItem* item) {
  if (item == nullptr) return 0;
  for (const Fragment* f = item->FragmentList; f != nullptr; f = f->NextFragment) {
    if (f->Lcn != VirtualLcn) return f->Lcn;
  }
  return 0;
}

uint32_t FragmentCount(const FileItem* item) {
  if (item == nullptr) return 0;
  RunWalker walker(item);
  uint32_t runs = 0;
  bool startsRun = false;
  uint64_t runOffset = 0;
  while (walker.Next(&startsRun, &runOffset)) {
    if (startsRun) ++runs;
  }
  return runs;
}

uint32_t IsFragmented(const FileItem* item, uint64_t offset, uint64_t count) {
  if (item == nullptr) return 0;
  // Saturate so that a range reaching to the end of the address space cannot wrap.
  const uint64_t end = count > UINT64_MAX - offset ? UINT64_MAX : offset + count;
  RunWalker walker(item);
  bool startsRun = false;
  bool firstRun = true;
  uint64_t runOffset = 0;
  while (walker.Next(&startsRun, &runOffset)) {
    if (!startsRun) continue;
    // The first run's start is no boundary; every later run's start is one.
    if (firstRun) {
      firstRun = false;
      continue;
    }
    if (runOffset >= end) return 0;
    if (runOffset > offset) return 1;
  }
  // The end of the last run is the final boundary.
  const uint64_t total = walker.extents.Offset();
  return (walker.seenOnDisk && offset < total && total < end) ? 1 : 0;
}

}  // extern "C"
