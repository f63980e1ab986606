// OpenFatImage and FatPartitions: finding the volume on the host file and deciding whether it
// may be written.
#include "engine/platform/fatimage/fat_image_open.h"

#include <cstdio>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/fatimage/fat_volume.h"
#include "engine/platform/fatimage/mount_table.h"
#include "engine/platform/fatimage/partition_table.h"

namespace zorbinax {
namespace {

// The unit of the window offset in FatUniqueVolumeName, whatever sector size the volume itself
// uses.
constexpr uint64_t kMbrSectorBytes = 512;

// The offset counts from the device's window: the whole file in FatPartitions, the volume itself
// in OpenFatImage.
bool ReadFirstSector(FatDevice& device, uint64_t offset, std::vector<uint8_t>* sector) {
  sector->assign(kBootSectorBytes, 0);
  return device.Read(offset, *sector);
}

// The first reason that makes writing unsafe; an empty reason when the volume may be written.
WriteRisk FindWriteRisk(FatDevice& device, const FatGeometry& geometry,
                        const FatImageOptions& options, const FatDevice::OpenResult& opened) {
  WriteRisk host = FindHostWriteRisk(options, opened);
  if (!host.reason.empty()) return host;
  // Reads past the end of the host file give zeros instead of failing, so a truncated image has to
  // be caught by its size.
  if (device.AvailableBytes() < geometry.volumeBytes)
    return {ZW_ERROR_FILE_CORRUPT, "the image is truncated"};
  std::vector<uint8_t> boot(kBootSectorBytes);
  if (!device.Read(0, boot)) return {ZW_ERROR_READ_FAULT, "the boot sector cannot be read"};
  std::string ruleBreak = BootSectorRuleBreak(boot, geometry);
  if (!ruleBreak.empty()) return {ZW_ERROR_FILE_CORRUPT, "boot sector: " + ruleBreak};
  return {};
}

}  // namespace

WriteRisk FindHostWriteRisk(const FatImageOptions& options, const FatDevice::OpenResult& opened) {
  if (options.readOnly) return {ZW_ERROR_WRITE_PROTECT, "opened read-only"};
  // Must come before the writable test: a device in use was reopened read-only, so it would
  // otherwise be reported as merely not writable.
  if (!opened.inUse.empty()) return {ZW_ERROR_ACCESS_DENIED, opened.inUse};
  // A dry run never asks for write access, so a host file that is not writable is expected there.
  if (!opened.writable && !options.dryRun) {
    return {ZW_ERROR_WRITE_PROTECT, "the image is not writable"};
  }
  std::string mounted = MountedReason(options.hostPath);
  if (!mounted.empty()) return {ZW_ERROR_ACCESS_DENIED, mounted};
  return {};
}

FatDevice::OpenResult OpenVolumeWindow(const FatImageOptions& options, std::string* error) {
  // A dry run opens the file read-only and so takes the shared lock: several dry runs can work on
  // one volume, but not beside a run that writes it.
  const bool wantWrite = !options.readOnly && !options.dryRun;
  FatDevice::OpenResult opened = FatDevice::Open(options.hostPath, wantWrite, options.dryRun);
  if (!opened.device) {
    *error = opened.error;
    return opened;
  }
  if (!SelectPartition(*opened.device, options.partition, options.hostPath, error)) {
    opened.device.reset();
    return opened;
  }
  // The lock covers just the window's bytes, so the partition has to be selected first. Locking
  // earlier would take the whole file and keep out runs on its other partitions.
  if (!opened.device->LockWindow()) {
    *error = options.hostPath + ": the image is in use by another run (locked)";
    opened.device.reset();
  }
  return opened;
}

std::vector<int> FatPartitions(const std::string& hostPath, std::string* error) {
  error->clear();
  // Opened without write access and never locked, so partitions can be listed while another run
  // holds the image. The window stays the whole file, which is why firstByte serves as the read
  // offset below.
  FatDevice::OpenResult opened = FatDevice::Open(hostPath, false, true);
  if (!opened.device) {
    *error = opened.error;
    return {};
  }
  std::vector<uint8_t> sector;
  if (!ReadFirstSector(*opened.device, 0, &sector)) {
    *error = hostPath + ": cannot read the first sector";
    return {};
  }
  std::vector<int> numbers;
  std::string overlap;
  std::vector<Partition> partitions = ReadPartitions(*opened.device, &overlap);
  if (!overlap.empty()) {
    *error = hostPath + ": " + overlap;
    return {};
  }
  for (const Partition& p : partitions) {
    std::vector<uint8_t> boot;
    FatGeometry geometry;
    std::string reason;
    // A partition whose boot sector cannot be read or parsed is left out of the list; it does not
    // fail the call.
    if (ReadFirstSector(*opened.device, p.firstByte, &boot) &&
        ParseBootSector(boot, &geometry, &reason))
      numbers.push_back(p.number);
  }
  // Without a partition table both the result and *error stay empty, which is how a caller tells
  // that case from a failure.
  if (!partitions.empty() && numbers.empty())
    *error = hostPath + ": the partition table holds no FAT file system";
  return numbers;
}

std::unique_ptr<VolumeBackend> OpenFatImage(const FatImageOptions& options, std::string* error) {
  error->clear();
  FatDevice::OpenResult opened = OpenVolumeWindow(options, error);
  if (!opened.device) return nullptr;
  FatDevice& device = *opened.device;
  std::vector<uint8_t> sector;
  FatGeometry geometry;
  std::string reason;
  // When the read fails, ParseBootSector is not called and reason stays empty, which selects the
  // fallback text.
  if (!ReadFirstSector(device, 0, &sector) || !ParseBootSector(sector, &geometry, &reason)) {
    *error = options.hostPath + ": not a FAT file system (" +
             (reason.empty() ? std::string("boot sector cannot be read") : reason) + ")";
    return nullptr;
  }
  // The device splits I/O and keys its dry-run overlay by sectors of this size, so it must be set
  // before the first write.
  device.SetSectorBytes(geometry.bytesPerSector);
  WriteRisk risk = FindWriteRisk(device, geometry, options, opened);
  auto volume = std::make_unique<FatVolume>(std::move(opened.device), geometry);
  if (!risk.reason.empty()) volume->RefuseWriting(risk.code, risk.reason);
  if (!volume->Load(&reason)) {
    *error = options.hostPath + ": " + reason;
    return nullptr;
  }
  volume->Settle(!options.dryRun);
  // A volume can come back with *error set, so callers must test the pointer to learn whether the
  // open failed.
  if (!volume->WriteRefusal().empty())
    *error = options.hostPath + ": not written, " + volume->WriteRefusal();
  return volume;
}

ZString FatUniqueVolumeName(const VolumeBackend& volume) {
  auto* fat = dynamic_cast<const FatVolume*>(&volume);
  if (!fat) return {};
  char text[64];
  // Serial 1234abcd with the window at byte 1048576 (sector 2048, hex 800) gives
  // \\?\Volume{1234abcd-0000-0000-0000-000000000800}\. The offset keeps apart two partitions of
  // one image that share a serial number.
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-0000-0000-0000-%012llx}\\",
                fat->geometry().serialNumber,
                static_cast<unsigned long long>(fat->windowOffset() / kMbrSectorBytes));
  return FromUtf8(text);
}

}  // namespace zorbinax
