// The pieces machine files, image lists and the demonstration machine are built from: a
// simulated drive with its generated population, a FAT image drive, and the boot-layout file
// written onto the drive that holds the Windows folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"

namespace zorbinax {

struct SimDriveSetup {
  SimVolumeConfig config;
  GeneratorSettings settings;
  uint64_t seed = 1;
};

// Adds a simulated volume at `mount`, filled by the generator; appends the full Windows paths of
// its boot-layout files to *bootLayoutPaths. Returns AddDrive's error code.
uint32_t AddSimDrive(Machine& machine, ZStringView mount, const SimDriveSetup& setup,
                     const DriveOptions& options, std::vector<ZString>* bootLayoutPaths);

// A FAT or NTFS volume (told apart by the boot sector) on an image (partition 0: the whole
// image); null with a one-line reason naming
// the image when it does not exist or cannot be opened. A volume that opened read-only because
// it must not be written comes with that reason in *error; otherwise *error is left empty.
std::unique_ptr<VolumeBackend> OpenImageVolume(const std::string& hostPath, int partition,
                                               bool readOnly, bool dryRun, std::string* error);

// Adds a volume OpenImageVolume gave under the unique name its serial number makes, or the
// mount's derived name when another drive has that name already (copies of one image do).
uint32_t AddImageDrive(Machine& machine, ZStringView mount, std::unique_ptr<VolumeBackend> volume,
                       DriveOptions options);

// Notes of several images in one line ("a; b").
std::string JoinNotes(const std::vector<std::string>& notes);

// <windir>\Prefetch\Layout.ini as Windows writes it (UTF-16LE with a byte-order mark, CRLF).
std::string BootLayoutFileBytes(const std::vector<ZString>& paths);

// Writes the boot-layout file onto the simulated volume that holds the machine's windir; false
// when that drive is missing or not simulated.
bool WriteBootLayout(Machine& machine, const std::vector<ZString>& paths);

}  // namespace zorbinax
