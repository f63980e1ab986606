// A small in-test Platform for the engine's foundation tests: a drive list, error texts, an
// environment, files read by name, and a virtual clock whose sleeps advance it and are counted.
// Volume operations all fail; the tests that need volumes use the simulated machine instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace zorbinax::testing {

class FakePlatform : public Platform {
 public:
  // What the fake answers; tests set these directly.
  uint32_t driveListError = 0;
  std::vector<ZString> drives;
  std::map<uint32_t, std::string> errorTexts;
  std::map<std::string, std::string> environment;
  std::map<std::string, std::vector<uint8_t>> files;
  int64_t nowMs = 0;
  std::vector<uint32_t> sleeps;  // every SleepMs, in order

  uint32_t ListLogicalDrives(std::vector<ZString>* roots) override {
    if (driveListError != 0) return driveListError;
    *roots = drives;
    return 0;
  }
  uint32_t VolumeNameForMountPoint(ZStringView, ZString*) override { return kNotFound; }
  uint32_t VolumePathName(ZStringView, ZString*) override { return kNotFound; }
  uint32_t DriveType(ZStringView) override { return ZW_DRIVE_NO_ROOT_DIR; }
  uint32_t VolumeFlags(ZStringView, uint32_t*) override { return kNotFound; }
  uint32_t DiskTotalBytes(ZStringView, uint64_t*) override { return kNotFound; }
  uint32_t FindFirstMountPoint(ZStringView, ZString*, ZHandle*) override { return kNotFound; }
  uint32_t FindNextMountPoint(ZHandle, ZString*) override { return ZW_ERROR_NO_MORE_FILES; }
  void CloseMountPointSearch(ZHandle) override {}
  uint32_t OpenFile(ZStringView, uint32_t, uint32_t, uint32_t, uint32_t, ZHandle*) override {
    return kNotFound;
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
  uint32_t FileAttributes(ZStringView, FileAttributeData*) override { return kNotFound; }
  uint32_t FindFirst(ZStringView, FindData*, ZHandle*) override { return kNotFound; }
  uint32_t FindNext(ZHandle, FindData*) override { return ZW_ERROR_NO_MORE_FILES; }
  void FindClose(ZHandle) override {}
  void EnableBackupPrivilege() override {}
  std::string ErrorMessage(uint32_t errorCode) override {
    auto found = errorTexts.find(errorCode);
    return found == errorTexts.end() ? std::string() : found->second;
  }
  bool Environment(const char* name, std::string* value) override {
    auto found = environment.find(name);
    if (found == environment.end()) return false;
    *value = found->second;
    return true;
  }
  uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) override {
    auto found = files.find(path);
    if (found == files.end()) return kNotFound;
    *bytes = found->second;
    return 0;
  }
  int64_t NowMs() override { return nowMs; }
  uint32_t NowFileTime(uint64_t* fileTime) override {
    *fileTime = static_cast<uint64_t>(nowMs) * 10000 + 116444736000000000ull;
    return 0;
  }
  void SleepMs(uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    nowMs += milliseconds;
  }

 private:
  static constexpr uint32_t kNotFound = ZW_ERROR_FILE_NOT_FOUND;
};

// Installs a fake as the current platform for the lifetime of a test.
class ScopedFakePlatform {
 public:
  ScopedFakePlatform() { SetCurrentPlatform(&fake); }
  ~ScopedFakePlatform() { SetCurrentPlatform(nullptr); }
  FakePlatform fake;
};

}  // namespace zorbinax::testing
