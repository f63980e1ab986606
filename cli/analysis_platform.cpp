// The forwarding machine, its read-only analysis switch and its count of moved clusters.
#include "cli/analysis_platform.h"

#include <cstring>

#include "engine/platform/fatimage/fat_volume.h"
#include "engine/platform/machine/machine.h"
#ifndef _WIN32  // the Windows build has no NTFS image backend
#include "engine/platform/ntfsimage/ntfs_volume.h"
#endif

namespace zorbinax {

std::string AnalysisPlatform::WriteRefusal(const ZString& root) {
  auto* machine = dynamic_cast<Machine*>(machine_.get());
  VolumeBackend* volume = machine != nullptr ? machine->Volume(root) : nullptr;
  auto* fat = dynamic_cast<FatVolume*>(volume);
  if (fat != nullptr && !fat->WriteRefusal().empty()) return fat->WriteRefusal();
#ifndef _WIN32
  auto* ntfs = dynamic_cast<NtfsVolume*>(volume);
  if (ntfs != nullptr && !ntfs->WriteRefusal().empty()) return ntfs->WriteRefusal();
#endif
  uint32_t flags = 0;
  ZString name;
  const bool readOnly = machine_->VolumeNameForMountPoint(root, &name) == 0 &&
                        machine_->VolumeFlags(name, &flags) == 0 &&
                        (flags & ZW_FILE_READ_ONLY_VOLUME) != 0;
  return readOnly ? "the volume is read-only" : "";
}

uint32_t AnalysisPlatform::VolumeFlags(ZStringView root, uint32_t* flags) {
  const uint32_t status = machine_->VolumeFlags(root, flags);
  if (status == 0 && writable_) *flags &= ~ZW_FILE_READ_ONLY_VOLUME;
  return status;
}

uint32_t AnalysisPlatform::ListLogicalDrives(std::vector<ZString>* roots) {
  return machine_->ListLogicalDrives(roots);
}
uint32_t AnalysisPlatform::VolumeNameForMountPoint(ZStringView mountPoint, ZString* uniqueName) {
  return machine_->VolumeNameForMountPoint(mountPoint, uniqueName);
}
uint32_t AnalysisPlatform::VolumePathName(ZStringView path, ZString* root) {
  return machine_->VolumePathName(path, root);
}
uint32_t AnalysisPlatform::DriveType(ZStringView root) {
  return machine_->DriveType(root);
}
uint32_t AnalysisPlatform::DiskTotalBytes(ZStringView path, uint64_t* totalBytes) {
  return machine_->DiskTotalBytes(path, totalBytes);
}
uint32_t AnalysisPlatform::FindFirstMountPoint(ZStringView uniqueName, ZString* relativePath,
                                               ZHandle* search) {
  return machine_->FindFirstMountPoint(uniqueName, relativePath, search);
}
uint32_t AnalysisPlatform::FindNextMountPoint(ZHandle search, ZString* relativePath) {
  return machine_->FindNextMountPoint(search, relativePath);
}
void AnalysisPlatform::CloseMountPointSearch(ZHandle search) {
  machine_->CloseMountPointSearch(search);
}
uint32_t AnalysisPlatform::OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                                    uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                    ZHandle* handle) {
  return machine_->OpenFile(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                            handle);
}
uint32_t AnalysisPlatform::CloseHandle(ZHandle handle) {
  return machine_->CloseHandle(handle);
}
uint32_t AnalysisPlatform::FlushFileBuffers(ZHandle handle) {
  return machine_->FlushFileBuffers(handle);
}
uint32_t AnalysisPlatform::ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                                         uint32_t* bytesReturned) {
  const uint32_t status = machine_->ControlDevice(handle, controlCode, input, inputBytes, output,
                                                  outputBytes, bytesReturned);
  if (status != ZW_ERROR_SUCCESS || controlCode != ZW_FSCTL_MOVE_FILE ||
      inputBytes < sizeof(MoveFileData)) {
    return status;
  }
  MoveFileData move;
  std::memcpy(&move, input, sizeof move);
  movedClusters_ += move.ClusterCount;
  return status;
}
uint32_t AnalysisPlatform::FileInformation(ZHandle handle, ByHandleFileInformation* info) {
  return machine_->FileInformation(handle, info);
}
uint32_t AnalysisPlatform::FileAttributes(ZStringView path, FileAttributeData* data) {
  return machine_->FileAttributes(path, data);
}
uint32_t AnalysisPlatform::FindFirst(ZStringView pattern, FindData* data, ZHandle* search) {
  return machine_->FindFirst(pattern, data, search);
}
uint32_t AnalysisPlatform::FindNext(ZHandle search, FindData* data) {
  return machine_->FindNext(search, data);
}
void AnalysisPlatform::FindClose(ZHandle search) {
  machine_->FindClose(search);
}
void AnalysisPlatform::EnableBackupPrivilege() {
  machine_->EnableBackupPrivilege();
}
std::string AnalysisPlatform::ErrorMessage(uint32_t errorCode) {
  return machine_->ErrorMessage(errorCode);
}
bool AnalysisPlatform::Environment(const char* name, std::string* value) {
  return machine_->Environment(name, value);
}
uint32_t AnalysisPlatform::ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  return machine_->ReadWholeFile(path, bytes);
}
int64_t AnalysisPlatform::NowMs() {
  return machine_->NowMs();
}
uint32_t AnalysisPlatform::NowFileTime(uint64_t* fileTime) {
  return machine_->NowFileTime(fileTime);
}
void AnalysisPlatform::SleepMs(uint32_t milliseconds) {
  machine_->SleepMs(milliseconds);
}

}  // namespace zorbinax
