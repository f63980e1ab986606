// A test fixture with a simulated machine installed as the current platform and a
// DefragContext prepared the way the per-volume run prepares it, so single engine routines can
// be called directly. Callbacks go to the process-wide CallbackRecorder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_volume.h"
#include "engine/support/callback_recorder.h"
#include "zorbinax/records.h"

namespace zorbinax::testing {

// A machine whose device-control answers and opens a test may take over, to play a file system
// that misbehaves. A hook returns the result it gave, or nothing to let the machine answer.
class ScriptedMachine : public Machine {
 public:
  using ControlHook = std::function<std::optional<uint32_t>(uint32_t controlCode, const void* input,
                                                            void* output, uint32_t outputBytes)>;
  // Sees the path of every OpenFile; a result it gives fails the open.
  using OpenHook = std::function<std::optional<uint32_t>(ZStringView path)>;

  void SetControlHook(ControlHook hook) { hook_ = std::move(hook); }
  void SetOpenHook(OpenHook hook) { openHook_ = std::move(hook); }

  uint32_t OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                    uint32_t creationDisposition, uint32_t flagsAndAttributes,
                    ZHandle* handle) override {
    if (openHook_) {
      if (std::optional<uint32_t> result = openHook_(path)) {
        *handle = ZORBINAX_INVALID_HANDLE;
        return *result;
      }
    }
    return Machine::OpenFile(path, desiredAccess, shareMode, creationDisposition,
                             flagsAndAttributes, handle);
  }

  uint32_t ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                         uint32_t* bytesReturned) override {
    if (hook_) {
      if (std::optional<uint32_t> result = hook_(controlCode, input, output, outputBytes)) {
        return *result;
      }
    }
    return Machine::ControlDevice(handle, controlCode, input, inputBytes, output, outputBytes,
                                  bytesReturned);
  }

 private:
  ControlHook hook_;
  OpenHook openHook_;
};

class SimMachineTest : public ::testing::Test {
 protected:
  SimMachineTest();
  ~SimMachineTest() override;

  // Adds a simulated volume at a mount ("C:\", "C:\mnt\") and returns it.
  SimVolume* AddSimDrive(const std::u16string& mount, const SimVolumeConfig& config,
                         const DriveOptions& options = {});
  // A small FAT volume with nothing on it but its root directory at LCN 0.
  SimVolume* AddSmallFat(const std::u16string& mount, uint64_t clusters);

  // Opens the volume at a mount into the context as the volume run does (VolumeRoot,
  // VolumeRootSlash, VolumeGuidName, VolumeDevice, VolumeClusters, ClusterBytes and, on NTFS,
  // the MftExcludes). Everything is released by the destructor.
  void OpenVolume(const std::u16string& mount);

  // Rendered texts of the recorded OnMessage lines of a level, in order.
  std::vector<std::string> Messages(int level) const;

  ScriptedMachine machine_;
  DefragContext context_{};
  int32_t runState_ = 0;
  int32_t redrawRequest_ = 0;
  CallbackRecorder& recorder_ = CallbackRecorder::Instance();
};

// A FileItem on the C heap with the given extents (lcn, nextVcn), as the engine builds them.
FileItem* MakeItem(const std::u16string& path,
                   std::initializer_list<std::pair<uint64_t, uint64_t>> extents);

}  // namespace zorbinax::testing
