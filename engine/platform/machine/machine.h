// A machine as the engine sees it: drive letters and mounted folders, each backed by a
// VolumeBackend (or by nothing, like an empty CD-ROM drive), with unique volume names, handle
// routing, a clock, environment variables and the system's error texts.
//
// Hosts and tests build one with AddDrive and install it with SetCurrentPlatform.
//
// Contract and invariants:
//  1. A drive's mount is "X:\" (a drive letter) or "X:\dir\...\" (a mounted folder), stored with
//     an upper-case letter and one trailing backslash. A mounted folder lies inside the volume of
//     the longest other mount that prefixes it (its parent), which must exist when it is added.
//  2. Routing: a path goes to the drive of the longest mount that prefixes it, compared without
//     regard to letter case, with the rest as the relative path. The folder of a mount point
//     named without its trailing backslash ("C:\mnt") is the folder entry inside the parent
//     volume for FileAttributes and FindFirst; OpenFile follows it into the mounted volume's
//     root, as Windows does without FILE_FLAG_OPEN_REPARSE_POINT.
//  3. A mount point appears in its parent's listings as a directory with
//     FILE_ATTRIBUTE_REPARSE_POINT, synthesized when the backend has no such entry.
//  4. Platform handles are machine-wide numbers that are never 0, never reused within a machine,
//     and map to one drive and the backend's own handle. FSCTL_MOVE_FILE's FileHandle must be an
//     item handle of the same drive as the volume handle (else ERROR_INVALID_HANDLE).
//  5. Drive states: an unmounted drive answers FSCTL_IS_VOLUME_MOUNTED with ERROR_NOT_READY; a
//     drive without a volume answers every file-level call with ERROR_NOT_READY (no media); a
//     drive without a unique name fails VolumeNameForMountPoint with ERROR_INVALID_PARAMETER; a
//     read-only drive adds ZW_FILE_READ_ONLY_VOLUME to its flags and refuses moves with
//     ERROR_WRITE_PROTECT.
//  6. Not thread-safe (platform.h, item 4).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/machine/handle_table.h"
#include "engine/platform/machine/volume_backend.h"
#include "engine/platform/platform.h"

namespace zorbinax {

struct DriveOptions {
  uint32_t type = ZW_DRIVE_FIXED;  // ZW_DRIVE_*
  bool readOnly = false;
  bool mounted = true;
  bool hasUniqueName = true;
  // "\\?\Volume{GUID}\" with the trailing backslash; empty: a stable name derived from the mount.
  ZString uniqueName{};
};

class Machine : public Platform {
 public:
  Machine();
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Adds a drive letter or mounted folder. A mount without its trailing backslash gets one.
  // Returns 0; ZW_ERROR_INVALID_NAME for a malformed mount or unique name;
  // ZW_ERROR_PATH_NOT_FOUND for a mounted folder whose drive letter is not there yet;
  // ZW_ERROR_INVALID_PARAMETER when the mount or the unique name is taken already.
  uint32_t AddDrive(ZStringView mount, std::unique_ptr<VolumeBackend> volume,
                    const DriveOptions& options = {});

  // The volume behind a mount ("C:\", "C:\mnt\"); null when the mount or its volume is missing.
  VolumeBackend* Volume(ZStringView mount);
  // The unique name of a mount with its trailing backslash; empty when it has none.
  ZString UniqueName(ZStringView mount) const;

  // "windir" (default "C:\WINDOWS") and any other environment variable of the machine.
  void SetWindir(const std::string& windir);
  void SetEnvironmentValue(const std::string& name, const std::string& value);
  // A host file that stands in for <windir>\Prefetch\Layout.ini. Without one, ReadWholeFile
  // reads the file from the volume that holds the path (VolumeBackend::ReadContent).
  void SetBootLayoutHostFile(const std::string& hostPath);

  // The clock is real until UseVirtualClock; a virtual clock moves only by AdvanceClockMs and
  // by SleepMs, which returns at once. Sleeps are counted on both clocks.
  void UseVirtualClock(int64_t nowMs);
  void AdvanceClockMs(int64_t milliseconds);
  uint64_t SleepCount() const { return sleepCount_; }
  uint64_t SleptMs() const { return sleptMs_; }

  // "C:\: reason" for every volume whose RunFault is set, in drive order.
  std::vector<std::string> RunFaults() const;

  // "Disk 'C:\': note." for every volume's recovery notes (VolumeBackend::RecoveryNotes), in
  // drive order: what opening the volumes put right of interrupted runs, as front ends show it.
  std::vector<std::string> RecoveryNotices() const;

  // Open platform handles (files, volumes and searches), for leak checks in tests.
  size_t OpenHandleCount() const;

  // Platform.
  uint32_t ListLogicalDrives(std::vector<ZString>* roots) override;
  uint32_t VolumeNameForMountPoint(ZStringView mountPoint, ZString* uniqueName) override;
  uint32_t VolumePathName(ZStringView path, ZString* root) override;
  uint32_t DriveType(ZStringView root) override;
  uint32_t VolumeFlags(ZStringView root, uint32_t* flags) override;
  uint32_t DiskTotalBytes(ZStringView path, uint64_t* totalBytes) override;
  uint32_t FindFirstMountPoint(ZStringView uniqueName, ZString* relativePath,
                               ZHandle* search) override;
  uint32_t FindNextMountPoint(ZHandle search, ZString* relativePath) override;
  void CloseMountPointSearch(ZHandle search) override;
  uint32_t OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                    uint32_t creationDisposition, uint32_t flagsAndAttributes,
                    ZHandle* handle) override;
  uint32_t CloseHandle(ZHandle handle) override;
  uint32_t FlushFileBuffers(ZHandle handle) override;
  uint32_t ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                         uint32_t* bytesReturned) override;
  uint32_t FileInformation(ZHandle handle, ByHandleFileInformation* info) override;
  uint32_t FileAttributes(ZStringView path, FileAttributeData* data) override;
  uint32_t FindFirst(ZStringView pattern, FindData* data, ZHandle* search) override;
  uint32_t FindNext(ZHandle search, FindData* data) override;
  void FindClose(ZHandle search) override;
  void EnableBackupPrivilege() override {}
  std::string ErrorMessage(uint32_t errorCode) override;
  bool Environment(const char* name, std::string* value) override;
  uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) override;
  int64_t NowMs() override;
  uint32_t NowFileTime(uint64_t* fileTime) override;
  void SleepMs(uint32_t milliseconds) override;

 private:
  struct Drive;
  struct Route;
  struct OpenHandle;
  struct DirectorySearch;
  struct MountPointSearch;

  Drive* FindMount(ZStringView mount) const;
  Drive* FindMountAt(ZStringView path) const;
  Drive* FindUniqueName(ZStringView uniqueName) const;
  Drive* FindRootOrUniqueName(ZStringView root) const;
  Drive* LongestMountHolding(ZStringView path) const;
  const Drive* ParentOf(const Drive& drive) const;
  bool RoutePath(ZStringView path, bool followMountFolder, Route* route) const;
  std::vector<const Drive*> MountsInside(const Drive& parent) const;
  const Drive* MountFolderAt(const Drive& parent, ZStringView relativePath) const;
  ZHandle NewHandle();
  OpenHandle* FindHandle(ZHandle handle);
  uint32_t MoveFile(const OpenHandle& volume, const void* input, uint32_t inputBytes);
  uint32_t NextSearchEntry(DirectorySearch& search, FindData* data);
  void MarkMountFolder(DirectorySearch& search, FindData* entry);

  std::vector<std::unique_ptr<Drive>> drives_;
  HandleTable<OpenHandle> handles_;
  std::map<uint64_t, std::unique_ptr<DirectorySearch>> searches_;
  std::map<uint64_t, MountPointSearch> mountSearches_;
  uint64_t nextHandle_ = 0x100;
  std::map<std::string, std::string> environment_;
  std::string bootLayoutHostFile_;
  bool virtualClock_ = false;
  int64_t virtualNowMs_ = 0;
  uint64_t sleepCount_ = 0;
  uint64_t sleptMs_ = 0;
};

}  // namespace zorbinax
