// OpenNtfsImage: finding the volume on the host file and deciding whether it may be written.
#include "engine/platform/ntfsimage/ntfs_image_open.h"

#include <cstdio>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/fatimage/partition_table.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

constexpr uint64_t kSectorBytes = 512;

}  // namespace

// A file that cannot be opened and a partition that cannot be selected both answer false, and the
// reason is dropped.
bool HoldsNtfs(const FatImageOptions& options) {
  FatDevice::OpenResult opened = FatDevice::Open(options.hostPath, false, true);
  if (!opened.device) return false;
  std::string ignored;
  if (!SelectPartition(*opened.device, options.partition, options.hostPath, &ignored)) return false;
  std::vector<uint8_t> sector(kSectorBytes);
  return opened.device->Read(0, sector) && IsNtfsBootSector(sector);
}

std::vector<int> NtfsPartitions(const std::string& hostPath) {
  FatDevice::OpenResult opened = FatDevice::Open(hostPath, false, true);
  if (!opened.device) return {};
  std::vector<int> numbers;
  std::string overlap;
  // No partition is selected here, so firstByte counts from the start of the host file. A
  // partition whose first sector cannot be read is left out and the rest are still tried.
  for (const Partition& p : ReadPartitions(*opened.device, &overlap)) {
    std::vector<uint8_t> sector(kSectorBytes);
    if (opened.device->Read(p.firstByte, sector) && IsNtfsBootSector(sector))
      numbers.push_back(p.number);
  }
  return numbers;
}

std::unique_ptr<VolumeBackend> OpenNtfsImage(const FatImageOptions& options, std::string* error) {
  error->clear();
  FatDevice::OpenResult opened = OpenVolumeWindow(options, error);
  if (!opened.device) return nullptr;
  // Must come before the device is moved into the volume, and before the mount, whose mode depends
  // on it.
  const WriteRisk risk = FindHostWriteRisk(options, opened);
  auto volume = std::make_unique<NtfsVolume>(std::move(opened.device), options.hostPath);
  if (!risk.reason.empty()) volume->RefuseWriting(risk.code, risk.reason);
  std::string reason;
  const bool mountForWriting = risk.reason.empty();
  if (!volume->Mount(mountForWriting, &reason)) {
    *error = options.hostPath + ": " + reason;
    return nullptr;
  }
  // Here *error is set although a volume is returned, so callers must tell failure by the null
  // pointer and not by the text.
  if (!volume->WriteRefusal().empty())
    *error = options.hostPath + ": not written, " + volume->WriteRefusal();
  return volume;
}

ZString NtfsUniqueVolumeName(const VolumeBackend& volume) {
  auto* ntfs = dynamic_cast<const NtfsVolume*>(&volume);
  if (!ntfs) return {};
  const uint64_t serial = ntfs->SerialNumber();
  char text[64];
  // Serial 0x1234567890ABCDEF on a window starting at byte 1048576 (sector 2048, hex 800) gives
  // \\?\Volume{90abcdef-5678-1234-0000-000000000800}\. The start sector keeps names apart when two
  // partitions of one file carry the same serial, as a copied volume does.
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-%04x-%04x-0000-%012llx}\\",
                unsigned(serial & 0xFFFFFFFF), unsigned((serial >> 32) & 0xFFFF),
                unsigned(serial >> 48),
                static_cast<unsigned long long>(ntfs->windowOffset() / kSectorBytes));
  return FromUtf8(text);
}

}  // namespace zorbinax
