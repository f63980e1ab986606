// Host file access for the machine library, kept apart so the routing code stays pure.
#include "engine/platform/machine/host_files.h"

#include <filesystem>

#include "base/host_file.h"
#include "base/utf.h"

namespace zorbinax {

std::filesystem::path HostPathOf(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::path(FromUtf8(path));
#else
  return std::filesystem::path(path);
#endif
}

std::string HostPathText(const std::filesystem::path& path) {
#ifdef _WIN32
  return ToUtf8(path.u16string());
#else
  return path.string();
#endif
}

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
  return ReadWholeHostFile(path, bytes);
}

std::string ResolveHostPath(const std::string& baseFile, const std::string& path) {
  const std::filesystem::path given = HostPathOf(path);
  if (given.is_absolute()) return path;
  return HostPathText((HostPathOf(baseFile).parent_path() / given).lexically_normal());
}

}  // namespace zorbinax
