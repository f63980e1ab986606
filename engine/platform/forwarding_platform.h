// A platform that hands every operation to an inner platform it owns, unchanged. A front end
// that changes a few answers of a machine derives from it and overrides only those.
//
// Contract: the inner platform lives as long as this one; calls reach it in the order they are
// made, on the caller's thread (platform.h, item 4).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/platform.h"

namespace zorbinax {

// Passes calls, their arguments and their results straight through to one owned inner object and
// keeps no state besides it. Paths, handles and error codes are therefore those of the inner
// platform, and a handle it issued has to come back to it through the matching call. A derived
// class that gives out handles of its own must also override the calls that take them, since the
// versions here would hand an unknown number to the inner platform.
class ForwardingPlatform : public Platform {
 public:
  // REQUIRES: inner is not null.
  explicit ForwardingPlatform(std::unique_ptr<Platform> inner) : inner_(std::move(inner)) {}

  // Gives a derived class the unchanged answers, past its own overrides. The reference is mutable
  // although the method is const, and ownership stays here.
  Platform& Inner() const { return *inner_; }

  uint32_t ListLogicalDrives(std::vector<ZString>* roots) override {
    return inner_->ListLogicalDrives(roots);
  }
  uint32_t VolumeNameForMountPoint(ZStringView mountPoint, ZString* uniqueName) override {
    return inner_->VolumeNameForMountPoint(mountPoint, uniqueName);
  }
  uint32_t VolumePathName(ZStringView path, ZString* root) override {
    return inner_->VolumePathName(path, root);
  }
  // An override in a derived class changes only calls made through this object; the inner
  // platform's own calls to its methods do not come back here.
  uint32_t DriveType(ZStringView root) override { return inner_->DriveType(root); }
  uint32_t VolumeFlags(ZStringView root, uint32_t* flags) override {
    return inner_->VolumeFlags(root, flags);
  }
  uint32_t DiskTotalBytes(ZStringView path, uint64_t* totalBytes) override {
    return inner_->DiskTotalBytes(path, totalBytes);
  }
  uint32_t FindFirstMountPoint(ZStringView uniqueName, ZString* relativePath,
                               ZHandle* search) override {
    return inner_->FindFirstMountPoint(uniqueName, relativePath, search);
  }
  uint32_t FindNextMountPoint(ZHandle search, ZString* relativePath) override {
    return inner_->FindNextMountPoint(search, relativePath);
  }
  void CloseMountPointSearch(ZHandle search) override { inner_->CloseMountPointSearch(search); }

  // On success *handle is the inner platform's own number, so FlushFileBuffers, ControlDevice,
  // FileInformation and CloseHandle can pass it back without any translation.
  uint32_t OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                    uint32_t creationDisposition, uint32_t flagsAndAttributes,
                    ZHandle* handle) override {
    return inner_->OpenFile(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                            handle);
  }
  uint32_t CloseHandle(ZHandle handle) override { return inner_->CloseHandle(handle); }
  uint32_t FlushFileBuffers(ZHandle handle) override { return inner_->FlushFileBuffers(handle); }
  uint32_t ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                         uint32_t* bytesReturned) override {
    return inner_->ControlDevice(handle, controlCode, input, inputBytes, output, outputBytes,
                                 bytesReturned);
  }
  uint32_t FileInformation(ZHandle handle, ByHandleFileInformation* info) override {
    return inner_->FileInformation(handle, info);
  }
  uint32_t FileAttributes(ZStringView path, FileAttributeData* data) override {
    return inner_->FileAttributes(path, data);
  }
  uint32_t FindFirst(ZStringView pattern, FindData* data, ZHandle* search) override {
    return inner_->FindFirst(pattern, data, search);
  }
  uint32_t FindNext(ZHandle search, FindData* data) override {
    return inner_->FindNext(search, data);
  }
  void FindClose(ZHandle search) override { inner_->FindClose(search); }

  void EnableBackupPrivilege() override { inner_->EnableBackupPrivilege(); }
  std::string ErrorMessage(uint32_t errorCode) override { return inner_->ErrorMessage(errorCode); }
  bool Environment(const char* name, std::string* value) override {
    return inner_->Environment(name, value);
  }
  uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) override {
    return inner_->ReadWholeFile(path, bytes);
  }
  int64_t NowMs() override { return inner_->NowMs(); }
  uint32_t NowFileTime(uint64_t* fileTime) override { return inner_->NowFileTime(fileTime); }
  void SleepMs(uint32_t milliseconds) override { inner_->SleepMs(milliseconds); }

 private:
  // Holding a unique_ptr makes the class impossible to copy. As a base class member it is
  // destroyed after the derived part, so a derived destructor can still use Inner().
  std::unique_ptr<Platform> inner_;
};

}  // namespace zorbinax
