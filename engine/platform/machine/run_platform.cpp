// The platform of a run without a host-installed one: the machine named by ZORBINAX_MACHINE,
// else the native platform (Windows) or the demonstration machine (elsewhere).
#include <string>

#include "base/host_environment.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/machine/machine_file.h"
#ifdef _WIN32
#include "engine/platform/win32/win32_platform.h"
#endif

namespace zorbinax {
namespace {

// A machine whose file could not be loaded: its drive list fails with a code whose text is the
// reason, so the run reports it as "Could not get list of volumes" and still finishes. A run on
// a given path fails on the volume name with the same reason.
class BrokenMachine final : public Machine {
 public:
  explicit BrokenMachine(std::string reason) : reason_(std::move(reason)) {}

  uint32_t ListLogicalDrives(std::vector<ZString>*) override { return kBrokenMachineError; }
  uint32_t VolumeNameForMountPoint(ZStringView, ZString*) override { return kBrokenMachineError; }
  std::string ErrorMessage(uint32_t errorCode) override {
    if (errorCode == kBrokenMachineError) return reason_ + "\r\n";
    return Machine::ErrorMessage(errorCode);
  }

 private:
  static constexpr uint32_t kBrokenMachineError = ZW_ERROR_BAD_CONFIGURATION;
  std::string reason_;
};

// On Windows the engine works on the real drives, never on a made-up machine.
std::unique_ptr<Platform> MakeDefaultPlatform() {
#ifdef _WIN32
  return MakeWin32Platform();
#else
  return MakeDemoMachine();
#endif
}

}  // namespace

std::unique_ptr<Platform> MakeRunPlatform() {
  std::string machineFile;
  if (!HostEnvironmentVariable("ZORBINAX_MACHINE", &machineFile) || machineFile.empty()) {
    return MakeDefaultPlatform();
  }
  std::string error;
  std::unique_ptr<Platform> machine = LoadMachineFile(machineFile, MachineOptions{}, &error);
  if (machine) return machine;
  return std::make_unique<BrokenMachine>(error);
}

}  // namespace zorbinax
