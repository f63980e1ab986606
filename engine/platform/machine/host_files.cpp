// Host file access for the machine library, kept apart so the routing code stays pure.
#include "engine/platform/machine/host_files.h"

#include <filesystem>

#include "base/host_file.h"
#include "base/utf.h"

namespace zorbinax {
namespace {

// Through UTF-16, so that a Windows host reads the UTF-8 path as UTF-8 and not in its code page.
std::filesystem::path HostPathOf(const std::string& path) {
  return std::filesystem::path(FromUtf8(path));
}

}  // namespace

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
  return ReadWholeHostFile(path, bytes);
}

std::string ResolveHostPath(const std::string& baseFile, const std::string& path) {
  const std::filesystem::path given = HostPathOf(path);
  if (given.is_absolute()) return path;
  return ToUtf8((HostPathOf(baseFile).parent_path() / given).lexically_normal().u16string());
}

}  // namespace zorbinax
