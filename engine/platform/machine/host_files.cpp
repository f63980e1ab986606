// Host file access for the machine library, kept apart so the routing code stays pure.
#include "engine/platform/machine/host_files.h"

#include <filesystem>

#include "base/host_file.h"
#include "base/utf.h"

namespace zorbinax {

std::filesystem::path HostPathOf(const std::string& path) {
  return std::filesystem::path(FromUtf8(path));
}

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
  return ReadWholeHostFile(path, bytes);
}

std::string ResolveHostPath(const std::string& baseFile, const std::string& path) {
  const std::filesystem::path given = HostPathOf(path);
  if (given.is_absolute()) return path;
  return ToUtf8((HostPathOf(baseFile).parent_path() / given).lexically_normal().u16string());
}

}  // namespace zorbinax
