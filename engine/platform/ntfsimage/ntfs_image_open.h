// Opening an NTFS file system on an image file or block device (whole, or one partition of an
// MBR or GPT table) as a machine volume, and telling NTFS from FAT by the boot sector.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_image_open.h"
#include "engine/platform/machine/volume_backend.h"

namespace zorbinax {

// An NTFS boot sector: the "NTFS    " signature and the boot-sector mark.
bool IsNtfsBootSector(std::span<const uint8_t> sector);

// Where $MFT and $MFTMirr lie (bytes from the volume's start) and how many bytes of records the
// mirror copies, with the size of one record, as an NTFS boot sector gives them; bytes 0 when
// its sizes make no sense.
struct MirrorPlace {
  uint64_t mft = 0;
  uint64_t mirror = 0;
  uint64_t bytes = 0;
  uint64_t recordBytes = 0;
};
MirrorPlace MirrorPlaceOf(std::span<const uint8_t> boot);

// Whether the volume options name (the whole file or its partition) starts with an NTFS boot
// sector; false when it does not or cannot be read.
bool HoldsNtfs(const FatImageOptions& options);

// The partition numbers of an MBR or GPT table that hold NTFS; empty without a table.
std::vector<int> NtfsPartitions(const std::string& hostPath);

// The volume, or null with a one-line reason in *error that names the file and the problem.
// A volume that opens but must not be written (read-only open, image not writable, device
// mounted or in use, volume dirty, hibernated, journal unclean, structures unreadable) is
// returned read-only with the reason in *error; *error is empty for a writable volume. A lock
// held by another run fails the open.
std::unique_ptr<VolumeBackend> OpenNtfsImage(const FatImageOptions& options, std::string* error);

// A stable unique volume name ("\\?\Volume{...}\") made from the serial number and the place on
// the host file of a volume OpenNtfsImage returned; empty for any other backend.
ZString NtfsUniqueVolumeName(const VolumeBackend& volume);

}  // namespace zorbinax
