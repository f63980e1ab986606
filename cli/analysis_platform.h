// The machine as the command line hands it to the engine: every call goes to the machine, except
// that during a run of the analysis action alone no volume reports itself read-only, so that the
// engine analyses read-only volumes instead of skipping them. The analysis never moves anything,
// and the volume's backend still refuses every move on its own.
//
// It also finds out why a drive may not be written: the FAT or NTFS backend's own reason (dirty,
// inconsistent, truncated, mounted, not writable, ...), else that the drive is read-only.
//
// And it counts the clusters that were really moved: the engine announces each move before it
// asks for it, so only the machine's answer tells a refused move from a done one.
#pragma once

#include <memory>
#include <string>

#include "engine/platform/platform.h"

namespace zorbinax {

class AnalysisPlatform final : public Platform {
 public:
  explicit AnalysisPlatform(std::unique_ptr<Platform> machine) : machine_(std::move(machine)) {}

  // REQUIRES: set only while the engine runs the analysis action alone.
  void ReportEveryVolumeWritable(bool writable) { writable_ = writable; }

  // Why the volume at this drive root may not be written; "" when nothing is known.
  std::string WriteRefusal(const ZString& root);

  // The clusters of every FSCTL_MOVE_FILE request the machine carried out, since construction.
  uint64_t MovedClusters() const { return movedClusters_; }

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
  void EnableBackupPrivilege() override;
  std::string ErrorMessage(uint32_t errorCode) override;
  bool Environment(const char* name, std::string* value) override;
  uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) override;
  int64_t NowMs() override;
  uint32_t NowFileTime(uint64_t* fileTime) override;
  void SleepMs(uint32_t milliseconds) override;

 private:
  std::unique_ptr<Platform> machine_;
  bool writable_ = false;
  uint64_t movedClusters_ = 0;
};

}  // namespace zorbinax
