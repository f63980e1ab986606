// Fault injection: which injected fault fires for a call, and clusters taken by another program.
#include <algorithm>

#include "engine/platform/sim/sim_names.h"
#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

namespace {

// The call each kind is counted at; only FailWithError leaves the choice to the test.
SimFaultPoint PointOf(const SimFault& fault) {
  switch (fault.kind) {
    case SimFaultKind::FailWithError:
      return fault.point;
    case SimFaultKind::FragmentAfterMove:
    case SimFaultKind::RefuseMovesInto:
      return SimFaultPoint::Move;
    case SimFaultKind::EndlessMoreData:
      return SimFaultPoint::RetrievalLoad;
    case SimFaultKind::DeleteBeforeOpen:
      return SimFaultPoint::Open;
    case SimFaultKind::ForeignTakesClusters:
      return SimFaultPoint::BitmapRead;
  }
  return fault.point;
}

}  // namespace

void SimVolume::InjectFault(const SimFault& fault) {
  SimFaultSlot slot;
  slot.fault = fault;
  slot.fault.point = PointOf(fault);
  // seen is raised before it is compared, so an nth of 0 would never equal it and is taken as 1.
  slot.fault.nth = std::max<uint32_t>(fault.nth, 1);
  // "For ever" means every later load too.
  if (fault.kind == SimFaultKind::EndlessMoreData) slot.fault.repeat = true;
  // Bitmap reads belong to no file and pass an empty path, so a path kept here would stop the
  // fault from ever firing.
  if (slot.fault.point != SimFaultPoint::BitmapRead) slot.upperPath = SimUpcase(fault.path);
  state_->faults.push_back(std::move(slot));
}

void SimVolume::ClearFaults() {
  state_->faults.clear();
}

bool SimVolume::State::HasPathFaults() const {
  return std::any_of(faults.begin(), faults.end(),
                     [](const SimFaultSlot& slot) { return !slot.upperPath.empty(); });
}

std::u16string SimVolume::State::FaultPathOf(SimItemId id) const {
  // Building the path is skipped when no fault names one, since slots with an empty path match
  // whatever is passed.
  if (id == kNoSimItem || !HasPathFaults()) return {};
  return SimUpcase(PathOf(id));
}

// Counts the call for each matching slot and returns the first due fault. With nth 3 it fires on
// the third call, or from the third on with repeat. The pointer leads into faults, so adding or
// clearing faults can invalidate it.
const SimFault* SimVolume::State::NextFault(SimFaultPoint point, std::u16string_view upperPath) {
  const SimFault* fired = nullptr;
  for (SimFaultSlot& slot : faults) {
    if (slot.fault.point != point || slot.fault.kind == SimFaultKind::RefuseMovesInto) continue;
    if (!slot.upperPath.empty() && slot.upperPath != upperPath) continue;
    ++slot.seen;
    bool fires = slot.seen == slot.fault.nth || (slot.fault.repeat && slot.seen > slot.fault.nth);
    // No early exit here: later slots must count this call too.
    if (fires && fired == nullptr) fired = &slot.fault;
  }
  return fired;
}

const SimFault* SimVolume::State::RefusingTarget(uint64_t lcn, uint64_t count) const {
  for (const SimFaultSlot& slot : faults) {
    const SimFault& fault = slot.fault;
    if (fault.kind != SimFaultKind::RefuseMovesInto) continue;
    // Half-open overlap: a fault on [100, 110) refuses 8 clusters at 95, since 100 < 103, but not
    // at 110.
    if (lcn < fault.lcn + fault.clusters && fault.lcn < lcn + count) return &fault;
  }
  return nullptr;
}

void SimVolume::State::TakeForeign(uint64_t lcn, uint64_t count) {
  // A count of 0 means the whole volume and overrides lcn.
  uint64_t end = count == 0 ? bitmap.Size() : std::min(bitmap.Size(), lcn + count);
  if (count == 0) lcn = 0;
  while (lcn < end) {
    uint64_t start = bitmap.NextFree(lcn);
    if (start >= end) return;
    // Takes free stretches only: of [10, 20) with 13 to 15 in use, it takes 10 to 12 and 16 to 19.
    uint64_t stop = std::min(bitmap.NextUsed(start), end);
    bitmap.SetRange(start, stop - start);
    // VCN equals LCN here, so adjacent foreign runs continue each other and merge.
    tags.Write(start, stop - start, kSimForeignOwner, start);
    foreignRuns.push_back({start, stop - start});
    lcn = stop;
  }
}

}  // namespace zorbinax
