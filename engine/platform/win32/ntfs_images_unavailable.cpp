// NTFS images on Windows: the NTFS image backend stands on libntfs-3g, which has no Windows
// build, so no image is taken for NTFS there; an image that holds NTFS is then reported by the
// FAT backend as not being FAT. Windows' own NTFS volumes are reached through the Win32 platform.
#ifdef _WIN32

#include "engine/platform/ntfsimage/ntfs_image_open.h"

#include <algorithm>

namespace zorbinax {

bool IsNtfsBootSector(std::span<const uint8_t> sector) {
  static constexpr char kOemId[] = "NTFS    ";
  return sector.size() >= 11 && std::equal(kOemId, kOemId + 8, sector.begin() + 3);
}

bool HoldsNtfs(const FatImageOptions&) {
  return false;
}

std::vector<int> NtfsPartitions(const std::string&) {
  return {};
}

std::unique_ptr<VolumeBackend> OpenNtfsImage(const FatImageOptions&, std::string* error) {
  *error = "NTFS images are not supported by the Windows build";
  return nullptr;
}

ZString NtfsUniqueVolumeName(const VolumeBackend&) {
  return {};
}

}  // namespace zorbinax

#endif  // _WIN32
