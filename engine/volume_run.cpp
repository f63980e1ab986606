// Volume selection (which drives and mount points are processed) and the per-volume run: open
// the volume, read its size and reserved MFT ranges, paint, analyse, run the Action's phases,
// report the final status and release everything.
#include "engine/volume_run.h"

#include <cstdlib>
#include <cstring>

#include "base/run_state.h"
#include "base/utf.h"
#include "engine/analysis.h"
#include "engine/cluster_map.h"
#include "engine/defragment.h"
#include "engine/fast_optimize.h"
#include "engine/forced_fill.h"
#include "engine/gap_index.h"
#include "engine/item_tree_free.h"
#include "engine/messages.h"
#include "engine/platform/platform.h"
#include "engine/statistics.h"
#include "engine/text_match.h"
#include "engine/zone_sort.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Buffer capacities of the Windows calls, in wide characters including the terminator.
constexpr size_t kUniqueNameCapacity = 512;
constexpr size_t kMountPointCapacity = 772;
constexpr size_t kGuidNameCapacity = sizeof(DefragContext::VolumeGuidName) / sizeof(ZChar);

constexpr uint32_t kVolumeShareMode = ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE;

// Size-only bitmap answer: the 16-byte header and one 8-byte word of bits.
struct VolumeSizeAnswer {
  int64_t StartingLcn;
  int64_t BitmapSize;
  uint8_t Buffer[8];
};
static_assert(sizeof(VolumeSizeAnswer) == 24);

void DropTrailingBackslash(ZString* text) {
  if (!text->empty() && text->back() == u'\\') text->pop_back();
}

void DropTrailingBackslash(ZChar* text) {
  const size_t length = ZLength(text);
  if (length > 0 && text[length - 1] == u'\\') text[length - 1] = 0;
}

// The unique name of a mount point as it fits a buffer of the given capacity.
uint32_t UniqueNameFor(ZStringView mountPoint, size_t capacity, ZString* uniqueName) {
  const uint32_t status = CurrentPlatform().VolumeNameForMountPoint(mountPoint, uniqueName);
  if (status != ZW_ERROR_SUCCESS) return status;
  return uniqueName->size() < capacity ? ZW_ERROR_SUCCESS : ZW_ERROR_FILENAME_EXCED_RANGE;
}

uint32_t OpenVolumeDevice(ZStringView name, ZHandle* handle) {
  *handle = ZORBINAX_INVALID_HANDLE;
  const uint32_t status = CurrentPlatform().OpenFile(name, ZW_GENERIC_READ, kVolumeShareMode,
                                                     ZW_OPEN_EXISTING, 0, handle);
  if (status != ZW_ERROR_SUCCESS) *handle = ZORBINAX_INVALID_HANDLE;
  return status;
}

void ResetVolumeState(DefragContext* context, const ZChar* path) {
  context->StatusPhase = 0;
  context->VolumeRoot = nullptr;
  context->VolumeRootSlash = nullptr;
  memset(context->VolumeGuidName, 0, sizeof(context->VolumeGuidName));
  context->VolumeDevice = nullptr;
  context->HasNtfsData = 0;
  context->ItemTreeRoot = nullptr;
  context->InsertsSinceBalance = 0;
  memset(context->MftExcludes, 0, sizeof(context->MftExcludes));
  memset(context->Zone, 0, sizeof(context->Zone));
  context->VolumeClusters = 0;
  context->ClusterBytes = 0;
  ClearStatusCounters(context);
  const int64_t now = CurrentPlatform().NowMs();
  context->ThrottleStartMs = now;
  context->ThrottleWorkMs = 0;
  context->ThrottleMarkMs = now;
  context->TargetPath = path;
}

bool IsExcludedPath(DefragContext* context, const ZChar* path) {
  if (context->ExcludeMasks == nullptr) return false;
  for (ZChar** mask = context->ExcludeMasks; *mask != nullptr; ++mask) {
    if (WildcardMatch(path, *mask) == 1) {
      context->OnMessage(4, nullptr, context->Messages[47], *mask, path);
      return true;
    }
  }
  return false;
}

// VolumeRoot: the root of the volume holding the path, in a buffer as long as the path; the
// path itself when the system cannot tell or the root would not fit.
ZChar* VolumeRootOf(const ZChar* path) {
  ZChar* root = ZDuplicate(path);
  if (root == nullptr) return nullptr;
  ZString answer;
  const size_t capacity = ZLength(path) + 1;
  if (CurrentPlatform().VolumePathName(ZStringView(path), &answer) == ZW_ERROR_SUCCESS &&
      answer.size() < capacity) {
    memcpy(root, answer.c_str(), (answer.size() + 1) * sizeof(ZChar));
  }
  return root;
}

void FreeVolumeStrings(DefragContext* context) {
  free(context->VolumeRoot);
  free(context->VolumeRootSlash);
  context->VolumeRoot = nullptr;
  context->VolumeRootSlash = nullptr;
}

void CloseVolumeDevice(DefragContext* context) {
  CurrentPlatform().CloseHandle(context->VolumeDevice);
  context->VolumeDevice = nullptr;
}

// VolumeGuidName of VolumeRootSlash; false (reported) when it has none.
bool ReadVolumeGuidName(DefragContext* context) {
  ZString name;
  const uint32_t status =
      UniqueNameFor(ZStringView(context->VolumeRootSlash), kGuidNameCapacity, &name);
  if (status != ZW_ERROR_SUCCESS) {
    context->OnMessage(0, nullptr, context->Messages[40], context->VolumeRoot,
                       SystemErrorText(status).text);
    return false;
  }
  DropTrailingBackslash(&name);
  memcpy(context->VolumeGuidName, name.c_str(), (name.size() + 1) * sizeof(ZChar));
  context->OnMessage(2, nullptr, context->Messages[29], context->VolumeGuidName,
                     context->VolumeRoot);
  return true;
}

// VolumeClusters from a size-only bitmap request; false when the volume cannot tell.
bool ReadVolumeClusters(DefragContext* context) {
  StartingLcnInputBuffer request{0};
  VolumeSizeAnswer answer{};
  const uint32_t status =
      CurrentPlatform().ControlDevice(context->VolumeDevice, ZW_FSCTL_GET_VOLUME_BITMAP, &request,
                                      sizeof(request), &answer, sizeof(answer), nullptr);
  if (status != ZW_ERROR_SUCCESS && status != ZW_ERROR_MORE_DATA) return false;
  context->VolumeClusters =
      static_cast<uint64_t>(answer.StartingLcn) + static_cast<uint64_t>(answer.BitmapSize);
  return true;
}

void ReadClusterBytes(DefragContext* context, const ZChar* path) {
  uint64_t totalBytes = 0;
  if (CurrentPlatform().DiskTotalBytes(ZStringView(path), &totalBytes) != ZW_ERROR_SUCCESS) return;
  if (context->VolumeClusters == 0) return;
  context->ClusterBytes = totalBytes / context->VolumeClusters;
}

// The three reserved MFT ranges from the NTFS volume data; nothing on other file systems.
void ReadMftExcludes(DefragContext* context) {
  NtfsVolumeDataBuffer data{};
  if (CurrentPlatform().ControlDevice(context->VolumeDevice, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr,
                                      0, &data, sizeof(data), nullptr) != ZW_ERROR_SUCCESS) {
    return;
  }
  context->ClusterBytes = data.BytesPerCluster;
  context->HasNtfsData = 1;
  // A zero cluster size would divide by zero; such data describes no MFT length at all.
  const uint64_t mftClusters =
      data.BytesPerCluster == 0
          ? 0
          : static_cast<uint64_t>(data.MftValidDataLength) / data.BytesPerCluster;
  const auto mftStart = static_cast<uint64_t>(data.MftStartLcn);
  const auto mirrorStart = static_cast<uint64_t>(data.Mft2StartLcn);
  context->MftExcludes[0] = {mftStart, mftStart + mftClusters};
  context->MftExcludes[1] = {static_cast<uint64_t>(data.MftZoneStart),
                             static_cast<uint64_t>(data.MftZoneEnd)};
  context->MftExcludes[2] = {mirrorStart, mirrorStart + mftClusters};
  context->OnMessage(3, nullptr, context->Messages[33], data.MftStartLcn, data.MftZoneStart,
                     data.MftZoneEnd, data.Mft2StartLcn, mftClusters);
  for (uint32_t i = 0; i < 3; ++i) {
    context->OnMessage(3, nullptr, context->Messages[34], i, context->MftExcludes[i].Start, i,
                       context->MftExcludes[i].End);
  }
}

// Opens the volume that holds the path and reads its facts. False (reported, everything
// obtained released) when the volume cannot be processed.
bool OpenVolume(DefragContext* context, const ZChar* path) {
  context->VolumeRoot = VolumeRootOf(path);
  if (context->VolumeRoot == nullptr) return false;
  context->OnResetDisplay(context->Messages[14], context->TargetPath);
  DropTrailingBackslash(context->VolumeRoot);
  context->VolumeRootSlash = JoinPath(context->VolumeRoot, u"", u"");
  if (context->VolumeRootSlash == nullptr || !ReadVolumeGuidName(context)) {
    FreeVolumeStrings(context);
    return false;
  }
  const uint32_t status =
      OpenVolumeDevice(ZStringView(context->VolumeGuidName), &context->VolumeDevice);
  if (status != ZW_ERROR_SUCCESS) {
    context->OnMessage(1, nullptr, context->Messages[30], context->VolumeGuidName,
                       context->VolumeRoot, SystemErrorText(status).text);
    FreeVolumeStrings(context);
    return false;
  }
  if (!ReadVolumeClusters(context)) {
    context->OnMessage(0, nullptr, context->Messages[32], context->VolumeGuidName,
                       context->VolumeRoot);
    CloseVolumeDevice(context);
    FreeVolumeStrings(context);
    return false;
  }
  ReadClusterBytes(context, path);
  ReadMftExcludes(context);
  return true;
}

// The phases of an Action, each started only while no stop was requested.
void RunActionPhases(DefragContext* context, int32_t action) {
  if (StopRequested(context)) return;
  switch (action) {
    case 1:
    case 2:
    case 3:
      Fixup(context);
      Defragment(context);
      if (action != 1 && !StopRequested(context)) FastOptimize(context);
      return;
    case 4:
      ForcedFill(context);
      return;
    case 5:
      MoveUp(context);
      return;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      SortZones(context, action - 6);
      return;
    default:
      return;
  }
}

// Reports a drive that is skipped without being opened (OnResetDisplay headline).
void ReportSkippedDrive(DefragContext* context, int message, const ZChar* mountPoint) {
  context->OnResetDisplay(context->Messages[message], mountPoint);
}

// Checks that the volume can be opened and is mounted; false (reported) otherwise.
bool IsMountedVolume(DefragContext* context, const ZString& uniqueName, const ZChar* mountPoint) {
  ZString device = uniqueName;
  DropTrailingBackslash(&device);
  ZHandle handle = nullptr;
  const uint32_t status = OpenVolumeDevice(device, &handle);
  if (status != ZW_ERROR_SUCCESS) {
    context->OnMessage(1, nullptr, context->Messages[30], device.c_str(), mountPoint,
                       SystemErrorText(status).text);
    return false;
  }
  const bool mounted = CurrentPlatform().ControlDevice(handle, ZW_FSCTL_IS_VOLUME_MOUNTED, nullptr,
                                                       0, nullptr, 0, nullptr) == ZW_ERROR_SUCCESS;
  if (!mounted) context->OnMessage(0, nullptr, context->Messages[31], device.c_str(), mountPoint);
  CurrentPlatform().CloseHandle(handle);
  return mounted;
}

// Processes the volumes mounted inside a volume, depth first, in the order the system lists them.
void ProcessMountPoints(DefragContext* context, const ZString& uniqueName, const ZChar* mountPoint,
                        int32_t action) {
  ZString relative;
  ZHandle search = nullptr;
  if (CurrentPlatform().FindFirstMountPoint(uniqueName, &relative, &search) != ZW_ERROR_SUCCESS) {
    return;
  }
  const ZString parent(mountPoint);
  uint32_t status = ZW_ERROR_SUCCESS;
  while (status == ZW_ERROR_SUCCESS && relative.size() < kMountPointCapacity) {
    const ZString child = parent + relative;
    ProcessDrive(context, child.c_str(), action);
    status = CurrentPlatform().FindNextMountPoint(search, &relative);
  }
  CurrentPlatform().CloseMountPointSearch(search);
}

}  // namespace

void ProcessDrive(DefragContext* context, const ZChar* mountPoint, int32_t action) {
  if (StopRequested(context)) return;
  context->OnResetDisplay(context->Messages[37], mountPoint);

  ZString uniqueName;
  const uint32_t status = UniqueNameFor(ZStringView(mountPoint), kUniqueNameCapacity, &uniqueName);
  if (status != ZW_ERROR_SUCCESS) {
    context->OnMessage(0, nullptr, context->Messages[40], mountPoint, SystemErrorText(status).text);
    return;
  }
  if (CurrentPlatform().DriveType(uniqueName) != ZW_DRIVE_FIXED) {
    ReportSkippedDrive(context, 35, mountPoint);
    return;
  }
  uint32_t flags = 0;
  if (CurrentPlatform().VolumeFlags(uniqueName, &flags) != ZW_ERROR_SUCCESS) flags = 0;
  if ((flags & ZW_FILE_READ_ONLY_VOLUME) != 0) {
    ReportSkippedDrive(context, 36, mountPoint);
    return;
  }
  if (!IsMountedVolume(context, uniqueName, mountPoint)) return;

  ProcessVolume(context, mountPoint, action);
  ProcessMountPoints(context, uniqueName, mountPoint, action);
}

void ProcessVolume(DefragContext* context, const ZChar* path, int32_t action) {
  ResetVolumeState(context, path);
  if (IsExcludedPath(context, path)) return;
  CurrentPlatform().EnableBackupPrivilege();
  if (!OpenVolume(context, path)) return;
  const GapIndexScope gapIndex(context);

  RepaintClusterMap(context);
  if (!StopRequested(context)) RunAnalysis(context, path);
  RunActionPhases(context, action);
  PublishStatus(context, 7, -1);

  CloseVolumeDevice(context);
  FreeVolumeStrings(context);
  FreeItemTree(context->ItemTreeRoot);
  context->ItemTreeRoot = nullptr;
}

}  // namespace zorbinax
