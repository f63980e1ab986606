// Placeholder until machine files and the simulated machine are built: a machine without drives.
#include "engine/platform/platform.h"

namespace zorbinax {
namespace {

class EmptyMachine final : public Platform {
 public:
  uint32_t ListLogicalDrives(std::vector<ZString>* roots) override {
    roots->clear();
    return 0;
  }
  uint32_t VolumeNameForMountPoint(ZStringView, ZString*) override {
    return ZW_ERROR_FILE_NOT_FOUND;
  }
  uint32_t VolumePathName(ZStringView, ZString*) override { return ZW_ERROR_FILE_NOT_FOUND; }
  uint32_t DriveType(ZStringView) override { return ZW_DRIVE_NO_ROOT_DIR; }
  uint32_t VolumeFlags(ZStringView, uint32_t*) override { return ZW_ERROR_FILE_NOT_FOUND; }
  uint32_t DiskTotalBytes(ZStringView, uint64_t*) override { return ZW_ERROR_FILE_NOT_FOUND; }
  uint32_t FindFirstMountPoint(ZStringView, ZString*, ZHandle*) override {
    return ZW_ERROR_FILE_NOT_FOUND;
  }
  uint32_t FindNextMountPoint(ZHandle, ZString*) override { return ZW_ERROR_NO_MORE_FILES; }
  void CloseMountPointSearch(ZHandle) override {}
  uint32_t OpenFile(ZStringView, uint32_t, uint32_t, uint32_t, uint32_t, ZHandle*) override {
    return ZW_ERROR_FILE_NOT_FOUND;
  }
  uint32_t CloseHandle(ZHandle) override { return ZW_ERROR_INVALID_HANDLE; }
  uint32_t FlushFileBuffers(ZHandle) override { return ZW_ERROR_INVALID_HANDLE; }
  uint32_t ControlDevice(ZHandle, uint32_t, const void*, uint32_t, void*, uint32_t,
                         uint32_t*) override {
    return ZW_ERROR_INVALID_HANDLE;
  }
  uint32_t FileInformation(ZHandle, ByHandleFileInformation*) override {
    return ZW_ERROR_INVALID_HANDLE;
  }
  uint32_t FileAttributes(ZStringView, FileAttributeData*) override {
    return ZW_ERROR_FILE_NOT_FOUND;
  }
  uint32_t FindFirst(ZStringView, FindData*, ZHandle*) override { return ZW_ERROR_FILE_NOT_FOUND; }
  uint32_t FindNext(ZHandle, FindData*) override { return ZW_ERROR_NO_MORE_FILES; }
  void FindClose(ZHandle) override {}
  void EnableBackupPrivilege() override {}
  std::string ErrorMessage(uint32_t) override { return {}; }
  bool Environment(const char*, std::string*) override { return false; }
  uint32_t ReadWholeFile(const std::string&, std::vector<uint8_t>*) override {
    return ZW_ERROR_FILE_NOT_FOUND;
  }
  int64_t NowMs() override { return 0; }
  uint32_t NowFileTime(uint64_t*) override { return ZW_ERROR_NOT_SUPPORTED; }
  void SleepMs(uint32_t) override {}
};

}  // namespace

std::unique_ptr<Platform> MakeRunPlatform() {
  return std::make_unique<EmptyMachine>();
}

}  // namespace zorbinax
