// Opening a FAT12/16/32 file system on an image file or block device as a machine volume.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/machine/volume_backend.h"

namespace zorbinax {

struct FatImageOptions {
  std::string hostPath;   // image file or block device
  int partition = 0;      // 0: the whole image; else that MBR (1..4) or GPT (1..128) partition
  bool readOnly = false;  // open without writing even when the image is writable
  bool dryRun = false;    // moves go to an in-memory overlay; the image is never written
};

// The MBR or GPT partition numbers that hold a FAT file system; empty for an image without a
// partition table (the whole image is then one volume) or on error (*error says why, also
// when the table has no FAT partition, or when two entries overlap).
std::vector<int> FatPartitions(const std::string& hostPath, std::string* error);

struct WriteRisk {
  uint32_t code = 0;  // what a move gets
  std::string reason;
};

// The first reason outside the file system that makes writing unsafe (opened read-only, device
// in use, host file not writable, mounted); an empty reason when there is none. Shared by the
// image backends.
WriteRisk FindHostWriteRisk(const FatImageOptions& options, const FatDevice::OpenResult& opened);

// The first step of every image backend's open: the host file opened (for writing unless the
// options say read-only or dry run), the device's window set to the volume (the whole file or
// the partition the options name) and locked. A null device with a one-line reason in *error
// that names the file when any of it fails, a lock held by another run included.
FatDevice::OpenResult OpenVolumeWindow(const FatImageOptions& options, std::string* error);

// The volume, or null with a one-line reason in *error that names the file and the problem.
// A volume that opens but must not be written (image not writable, device mounted, volume left
// dirty, inconsistent structures) is returned read-only, with the reason in *error; *error is
// empty for a writable volume. A lock held by another run fails the open.
std::unique_ptr<VolumeBackend> OpenFatImage(const FatImageOptions& options, std::string* error);

// A stable unique volume name ("\\?\Volume{...}\") of a volume OpenFatImage returned, made from
// its serial number and its place on the host file; empty for any other backend.
ZString FatUniqueVolumeName(const VolumeBackend& volume);

}  // namespace zorbinax
