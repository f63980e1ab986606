// Small helpers for machine tests: a machine of simulated volumes and a scratch directory with
// files written into it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_volume.h"

namespace zorbinax {

// Adds a simulated volume at `mount` and returns it (owned by the machine).
inline SimVolume* AddSimVolume(Machine& machine, ZStringView mount, bool ntfs,
                               uint64_t clusters = 4096, const DriveOptions& options = {}) {
  SimVolumeConfig config;
  config.ntfs = ntfs;
  config.clusters = clusters;
  auto volume = std::make_unique<SimVolume>(config);
  SimVolume* raw = volume.get();
  EXPECT_EQ(0u, machine.AddDrive(mount, std::move(volume), options));
  return raw;
}

// A fresh directory below the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    path_ = std::filesystem::temp_directory_path() /
            ("zorbinax-machine-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zorbinax
