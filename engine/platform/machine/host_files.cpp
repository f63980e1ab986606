// Host file access for the machine library, kept apart so the routing code stays pure.
#include "engine/platform/machine/host_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zorbinax {

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  *bytes = std::move(read);
  return true;
}

std::string ResolveHostPath(const std::string& baseFile, const std::string& path) {
  const std::filesystem::path given(path);
  if (given.is_absolute()) return path;
  return (std::filesystem::path(baseFile).parent_path() / given).lexically_normal().string();
}

}  // namespace zorbinax
