// A machine whose C: is one generated simulated volume, on a virtual clock, installed as the
// current platform for as long as the object lives: the bed of whole-run comparisons.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"

namespace zorbinax::testing {

class GeneratedDrive {
 public:
  GeneratedDrive(bool ntfs, uint64_t clusters, double fill, uint64_t seed) {
    SimVolumeConfig config;
    config.ntfs = ntfs;
    config.clusters = clusters;
    auto owned = std::make_unique<SimVolume>(config);
    volume_ = owned.get();
    GeneratorSettings settings;
    settings.fill = fill;
    GeneratePopulation(*volume_, settings, seed);
    machine_.UseVirtualClock(1700000000000);
    machine_.AddDrive(u"C:\\", std::move(owned));
    SetCurrentPlatform(&machine_);
  }
  ~GeneratedDrive() { SetCurrentPlatform(nullptr); }
  GeneratedDrive(const GeneratedDrive&) = delete;
  GeneratedDrive& operator=(const GeneratedDrive&) = delete;

  SimVolume& volume() { return *volume_; }

 private:
  Machine machine_;
  SimVolume* volume_ = nullptr;
};

}  // namespace zorbinax::testing
