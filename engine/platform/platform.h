// The one interface through which the engine reaches volumes and the operating system.
//
// Every operation mirrors one Windows call the engine makes; names are ours so that they never
// collide with the macros of the Windows headers. Contract shared by every backend:
//  1. Operations that can fail return a Windows error code (0 = success) with its Windows value
//     (win_constants.h); results go to out-parameters, which are left untouched on failure
//     unless an operation says otherwise.
//  2. Buffers of ControlDevice keep the Windows layouts below, byte for byte, and the Windows
//     behaviour: chunking, ERROR_MORE_DATA, ERROR_HANDLE_EOF, StartingLcn rounded down to a
//     multiple of 8, BitmapSize counted to the end of the volume.
//  3. Paths are UTF-16 Windows paths (C:\dir\name, \\?\Volume{...}\). Handles are opaque:
//     0 is never a valid handle and ZORBINAX_INVALID_HANDLE marks a failed open.
//  4. A Platform is used by one engine thread at a time; backends need no locking of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/win_constants.h"
#include "zorbinax/records.h"

namespace zorbinax {

using ZString = std::u16string;
using ZStringView = std::u16string_view;

// FSCTL_GET_VOLUME_BITMAP input and output.
struct StartingLcnInputBuffer {
  int64_t StartingLcn;
};
struct VolumeBitmapBuffer {
  int64_t StartingLcn;
  int64_t BitmapSize;  // clusters from StartingLcn to the end of the volume
  uint8_t Buffer[1];   // bit set = in use, lowest bit first
};
inline constexpr uint32_t kVolumeBitmapHeaderBytes = 16;

// FSCTL_GET_RETRIEVAL_POINTERS input and output.
struct StartingVcnInputBuffer {
  int64_t StartingVcn;
};
struct RetrievalPointerExtent {
  int64_t NextVcn;
  int64_t Lcn;  // -1 for a virtual extent
};
struct RetrievalPointersBuffer {
  uint32_t ExtentCount;
  int64_t StartingVcn;
  RetrievalPointerExtent Extents[1];
};
inline constexpr uint32_t kRetrievalPointersHeaderBytes = 16;

// FSCTL_MOVE_FILE input.
struct MoveFileData {
  ZHandle FileHandle;
  int64_t StartingVcn;
  int64_t StartingLcn;
  uint32_t ClusterCount;
};

// FSCTL_GET_NTFS_VOLUME_DATA output.
struct NtfsVolumeDataBuffer {
  int64_t VolumeSerialNumber;
  int64_t NumberSectors;
  int64_t TotalClusters;
  int64_t FreeClusters;
  int64_t TotalReserved;
  uint32_t BytesPerSector;
  uint32_t BytesPerCluster;
  uint32_t BytesPerFileRecordSegment;
  uint32_t ClustersPerFileRecordSegment;
  int64_t MftValidDataLength;
  int64_t MftStartLcn;
  int64_t Mft2StartLcn;
  int64_t MftZoneStart;
  int64_t MftZoneEnd;
};

static_assert(sizeof(StartingLcnInputBuffer) == 8);
static_assert(offsetof(VolumeBitmapBuffer, Buffer) == kVolumeBitmapHeaderBytes);
static_assert(offsetof(RetrievalPointersBuffer, Extents) == kRetrievalPointersHeaderBytes);
static_assert(sizeof(RetrievalPointerExtent) == 16);
static_assert(sizeof(NtfsVolumeDataBuffer) == 96);
static_assert(sizeof(MoveFileData) == 32);

// One entry of a directory search (WIN32_FIND_DATAW without the short name).
struct FindData {
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;  // FILETIME values
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint32_t FileSizeHigh = 0;
  uint32_t FileSizeLow = 0;
  ZString FileName;
};

// GetFileAttributesExW, standard level.
struct FileAttributeData {
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint32_t FileSizeHigh = 0;
  uint32_t FileSizeLow = 0;
};

// GetFileInformationByHandle, the parts the engine reads.
struct ByHandleFileInformation {
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t FileSize = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Drives and volumes.
  // The logical drive roots ("C:\", "D:\", ...) in the order the system gives them.
  virtual uint32_t ListLogicalDrives(std::vector<ZString>* roots) = 0;
  // Unique name ("\\?\Volume{...}\", with the trailing backslash) of the volume mounted at a
  // drive root or mount point (which ends in a backslash).
  virtual uint32_t VolumeNameForMountPoint(ZStringView mountPoint, ZString* uniqueName) = 0;
  // Root of the volume holding a path (C:\ for C:\dir\file, C:\mnt\ for a path below a
  // volume mounted there), with a trailing backslash.
  virtual uint32_t VolumePathName(ZStringView path, ZString* root) = 0;
  // ZW_DRIVE_* of a unique name or root; never fails.
  virtual uint32_t DriveType(ZStringView root) = 0;
  // File-system flags (ZW_FILE_READ_ONLY_VOLUME, ...).
  virtual uint32_t VolumeFlags(ZStringView root, uint32_t* flags) = 0;
  // Total bytes of the volume holding a path.
  virtual uint32_t DiskTotalBytes(ZStringView path, uint64_t* totalBytes) = 0;
  // Mount points inside a volume, relative to its root ("mnt\"). The first call opens the
  // enumeration; ZW_ERROR_NO_MORE_FILES ends it.
  virtual uint32_t FindFirstMountPoint(ZStringView uniqueName, ZString* relativePath,
                                       ZHandle* search) = 0;
  virtual uint32_t FindNextMountPoint(ZHandle search, ZString* relativePath) = 0;
  virtual void CloseMountPointSearch(ZHandle search) = 0;

  // Files, directories and volumes.
  // Opens a volume (its unique name without the trailing backslash) or an item.
  virtual uint32_t OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                            uint32_t creationDisposition, uint32_t flagsAndAttributes,
                            ZHandle* handle) = 0;
  virtual uint32_t CloseHandle(ZHandle handle) = 0;
  virtual uint32_t FlushFileBuffers(ZHandle handle) = 0;
  // DeviceIoControl: bytesReturned may be null.
  virtual uint32_t ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                                 uint32_t inputBytes, void* output, uint32_t outputBytes,
                                 uint32_t* bytesReturned) = 0;
  virtual uint32_t FileInformation(ZHandle handle, ByHandleFileInformation* info) = 0;
  virtual uint32_t FileAttributes(ZStringView path, FileAttributeData* data) = 0;
  // Directory search with a pattern whose last part may hold * and ?; "." and ".." are listed
  // like Windows lists them. ZW_ERROR_NO_MORE_FILES ends a search.
  virtual uint32_t FindFirst(ZStringView pattern, FindData* data, ZHandle* search) = 0;
  virtual uint32_t FindNext(ZHandle search, FindData* data) = 0;
  virtual void FindClose(ZHandle search) = 0;

  // Process and system services.
  virtual void EnableBackupPrivilege() = 0;
  // The system's text for an error code (FormatMessageA), possibly ending in a line break;
  // empty when there is none.
  virtual std::string ErrorMessage(uint32_t errorCode) = 0;
  // An environment variable in UTF-8; false when unset.
  virtual bool Environment(const char* name, std::string* value) = 0;
  // Reads a whole file named by a narrow Windows path (such as <windir>\Prefetch\Layout.ini).
  virtual uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) = 0;
  // Wall clock in milliseconds since 1970, and the system time as a FILETIME.
  virtual int64_t NowMs() = 0;
  virtual uint32_t NowFileTime(uint64_t* fileTime) = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The platform the engine uses now. Hosts and tests install one with SetCurrentPlatform (it
// stays theirs); null returns to the default choice, which RunZorbinax makes afresh at every run.
Platform& CurrentPlatform();
void SetCurrentPlatform(Platform* platform);

// Called by RunZorbinax at the start and end of a run: makes the run's platform current unless a
// host installed one, and releases it afterwards.
void BeginRunPlatform();
void EndRunPlatform();

// For a host that makes the run's platform itself: hands over the one CurrentPlatform made
// outside a run (for an error text), null when there is none. It has opened the images and
// holds them locked, so it must go before another platform opens them.
std::unique_ptr<Platform> ReleaseRunPlatform();

// The default for a run without a host-installed platform: the machine named by
// ZORBINAX_MACHINE, else the native platform (Windows) or the demonstration machine (Linux).
// Provided by the machine library.
std::unique_ptr<Platform> MakeRunPlatform();

// The real clock and sleep, for what must not follow a simulated clock (StopZorbinax).
void RealSleepMs(uint32_t milliseconds);

}  // namespace zorbinax
