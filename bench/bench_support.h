// What the benchmark programs share: the smoke switch that the test script sets to run every
// benchmark once at a tiny size, and a machine with one generated simulated volume as C:.
#pragma once

#include <cstdlib>
#include <memory>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"

namespace zorbinax {

// True when ZORBINAX_BENCH_SMOKE=1: shrink to a size that runs in well under a second.
inline bool BenchSmoke() {
  const char* smoke = std::getenv("ZORBINAX_BENCH_SMOKE");
  return smoke != nullptr && smoke[0] == '1';
}

// A machine whose C: is a generated NTFS volume of 40 clusters per file (or of `clusters`),
// installed as the current platform for as long as the object lives.
class GeneratedMachine {
 public:
  GeneratedMachine(const GeneratorSettings& settings, uint64_t seed, uint64_t clusters = 0) {
    SimVolumeConfig config;
    config.clusters = clusters != 0 ? clusters : static_cast<uint64_t>(settings.files) * 40;
    auto volume = std::make_unique<SimVolume>(config);
    volume_ = volume.get();
    GeneratePopulation(*volume_, settings, seed);
    machine_.AddDrive(u"C:\\", std::move(volume));
    SetCurrentPlatform(&machine_);
  }
  ~GeneratedMachine() { SetCurrentPlatform(nullptr); }
  GeneratedMachine(const GeneratedMachine&) = delete;
  GeneratedMachine& operator=(const GeneratedMachine&) = delete;

  SimVolume& volume() { return *volume_; }

 private:
  Machine machine_;
  SimVolume* volume_ = nullptr;
};

}  // namespace zorbinax
