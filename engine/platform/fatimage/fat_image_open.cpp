// Placeholder until the FAT image backend is built.
#include "engine/platform/fatimage/fat_image_open.h"

namespace zorbinax {

std::vector<int> FatPartitions(const std::string&, std::string* error) {
  error->clear();
  return {};
}

std::unique_ptr<VolumeBackend> OpenFatImage(const FatImageOptions& options, std::string* error) {
  *error = options.hostPath + ": FAT images are not supported yet";
  return nullptr;
}

}  // namespace zorbinax
