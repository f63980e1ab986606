// FSCTL_MOVE_FILE on a simulated volume: the file system's rules for a move, the data copy (as
// content tags), and the new extent list.
#include <algorithm>
#include <cstring>

#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

namespace {

// Sparse and compressed files move in whole compression units.
constexpr uint64_t kCompressionUnit = 16;

struct ClusterCopy {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t clusters = 0;
};

struct PlannedMove {
  std::vector<ClusterCopy> copies;
  std::vector<SimExtent> extents;
  std::vector<bool> moved;  // per entry of extents: it holds moved data
};

// The copies and the new extent list when VCNs [first, end) go to targetLcn, except that VCNs
// from `split` on go to splitLcn instead (split == end: no split).
PlannedMove PlanMove(const std::vector<SimExtent>& extents, uint64_t first, uint64_t end,
                     uint64_t targetLcn, uint64_t split, uint64_t splitLcn) {
  PlannedMove plan;
  auto keep = [&plan](uint64_t lcn, uint64_t clusters, bool moved) {
    plan.extents.push_back({lcn, clusters});
    plan.moved.push_back(moved);
  };
  uint64_t vcn = 0;
  for (const SimExtent& extent : extents) {
    uint64_t start = vcn;
    uint64_t stop = vcn + extent.clusters;
    vcn = stop;
    auto lcnAt = [&](uint64_t at) {
      return extent.lcn == VirtualLcn ? VirtualLcn : extent.lcn + (at - start);
    };
    uint64_t a = std::clamp(first, start, stop);
    uint64_t b = std::clamp(end, start, stop);
    uint64_t s = std::clamp(split, a, b);
    if (a > start) keep(lcnAt(start), a - start, false);
    for (auto [x, y] : {std::pair{a, s}, std::pair{s, b}}) {
      if (x >= y) continue;
      if (extent.lcn == VirtualLcn) {
        keep(VirtualLcn, y - x, false);
        continue;
      }
      uint64_t to = x < split ? targetLcn + (x - first) : splitLcn + (x - split);
      plan.copies.push_back({lcnAt(x), to, y - x});
      keep(to, y - x, true);
    }
    if (b < stop) keep(lcnAt(b), stop - b, false);
  }
  return plan;
}

// Joins neighbours where at least one holds moved data and they continue each other on disk;
// untouched back-to-back extents stay separate, as NTFS may keep them.
std::vector<SimExtent> MergeMoved(const PlannedMove& plan) {
  std::vector<SimExtent> merged;
  bool lastMoved = false;
  for (size_t i = 0; i < plan.extents.size(); ++i) {
    const SimExtent& extent = plan.extents[i];
    if (!merged.empty() && (lastMoved || plan.moved[i])) {
      SimExtent& last = merged.back();
      bool bothHoles = last.lcn == VirtualLcn && extent.lcn == VirtualLcn;
      bool adjacent = last.lcn != VirtualLcn && extent.lcn == last.lcn + last.clusters;
      if (bothHoles || adjacent) {
        last.clusters += extent.clusters;
        lastMoved = lastMoved || plan.moved[i];
        continue;
      }
    }
    merged.push_back(extent);
    lastMoved = plan.moved[i];
  }
  return merged;
}

}  // namespace

uint32_t SimVolume::State::MoveFile(const void* input, uint32_t inputBytes) {
  if (input == nullptr || inputBytes < sizeof(MoveFileData)) return ZW_ERROR_INVALID_PARAMETER;
  MoveFileData request;
  std::memcpy(&request, input, sizeof(request));
  uint64_t itemHandle = 0;
  std::memcpy(&itemHandle, &request.FileHandle, sizeof(itemHandle));

  SimMoveRecord record;
  record.startingVcn = request.StartingVcn;
  record.startingLcn = request.StartingLcn;
  record.clusterCount = request.ClusterCount;
  auto handle = handles.find(itemHandle);
  if (handle != handles.end() && !handle->second.volume) {
    record.item = handle->second.item;
    record.path = PathOf(record.item);
  }

  if (record.item == kNoSimItem) {
    record.result = ZW_ERROR_INVALID_HANDLE;
  } else if (!items[record.item].present) {
    record.result = ZW_ERROR_ACCESS_DENIED;  // deleted while open: "delete pending"
  } else if (config.readOnly) {
    record.result = ZW_ERROR_WRITE_PROTECT;
  } else {
    const SimFault* fault = NextFault(SimFaultPoint::Move, FaultPathOf(record.item));
    const SimFault* refusal = request.StartingLcn < 0
                                  ? nullptr
                                  : RefusingTarget(static_cast<uint64_t>(request.StartingLcn),
                                                   std::max<uint32_t>(request.ClusterCount, 1));
    if (refusal != nullptr) {
      record.result = refusal->error;
    } else if (fault && fault->kind == SimFaultKind::FailWithError) {
      record.result = fault->error;
    } else {
      bool fragment = fault && fault->kind == SimFaultKind::FragmentAfterMove;
      record.result = MoveItem(record.item, request.StartingVcn, request.StartingLcn,
                               request.ClusterCount, fragment);
    }
  }

  ++moveRequests;
  if (record.result != ZW_ERROR_SUCCESS) ++failedMoves;
  if (moveObserver) moveObserver(record);
  return record.result;
}

uint32_t SimVolume::State::MoveItem(SimItemId id, int64_t startingVcn, int64_t startingLcn,
                                    uint32_t count, bool fragmentTarget) {
  SimItem& item = items[id];
  if (item.locked || item.unmovable) return ZW_ERROR_ACCESS_DENIED;
  // Nothing to move is not an error.
  if (count == 0) return ZW_ERROR_SUCCESS;
  if (startingVcn < 0 || startingLcn < 0) return ZW_ERROR_INVALID_PARAMETER;
  uint64_t total = SimVcnCount(item.extents);
  uint64_t first = static_cast<uint64_t>(startingVcn);
  uint64_t end = first + count;
  uint64_t target = static_cast<uint64_t>(startingLcn);
  if (end > total) return ZW_ERROR_INVALID_PARAMETER;
  if (item.attributes & (ZW_FILE_ATTRIBUTE_SPARSE_FILE | ZW_FILE_ATTRIBUTE_COMPRESSED)) {
    // NTFS widens the request to whole compression units around it; the target moves with it.
    uint64_t widen = first % kCompressionUnit;
    if (widen > target) return ZW_ERROR_INVALID_PARAMETER;
    first -= widen;
    target -= widen;
    end = std::min(total, (end + kCompressionUnit - 1) / kCompressionUnit * kCompressionUnit);
  }
  // Windows' FAT driver keeps a directory's first cluster where it is (its "." entry and the
  // parent's entry point at it).
  if (!config.ntfs && item.isDirectory && first == 0) return ZW_ERROR_ACCESS_DENIED;
  if (target >= bitmap.Size() || end - first > bitmap.Size() - target) {
    return ZW_ERROR_INVALID_PARAMETER;
  }

  PlannedMove plan = PlanMove(item.extents, first, end, target, end, 0);
  // The bitmap the caller read is only a snapshot: a target taken since fails the move whole.
  for (const ClusterCopy& copy : plan.copies) {
    if (!bitmap.IsRangeFree(copy.to, copy.clusters)) return ZW_ERROR_ACCESS_DENIED;
  }
  if (fragmentTarget && end - first >= 2) {
    uint64_t split = first + (end - first) / 2;
    uint64_t span = end - split;
    uint64_t elsewhere = bitmap.FindFreeRun(0, bitmap.Size(), span);
    if (elsewhere < target + (end - first) && elsewhere + span > target) {
      elsewhere = bitmap.FindFreeRun(target + (end - first), bitmap.Size(), span);
    }
    if (elsewhere < bitmap.Size())
      plan = PlanMove(item.extents, first, end, target, split, elsewhere);
  }

  for (const ClusterCopy& copy : plan.copies) {
    tags.Copy(copy.from, copy.to, copy.clusters);
    tags.Erase(copy.from, copy.clusters);
    bitmap.ClearRange(copy.from, copy.clusters);
    bitmap.SetRange(copy.to, copy.clusters);
    clustersMoved += copy.clusters;
  }
  item.extents = MergeMoved(plan);
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
