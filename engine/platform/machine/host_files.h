// Reading files of the host system (machine files, images' existence, a boot-layout stand-in)
// and resolving host paths given relative to a machine file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorbinax {

// Reads a whole host file; false when it cannot be opened or read.
bool ReadHostFile(const std::string& path, std::vector<uint8_t>* bytes);

// A UTF-8 host path as the file system library takes it: through UTF-16, so that a Windows
// host reads it as UTF-8 and not in its code page.
std::filesystem::path HostPathOf(const std::string& path);

// A host path as written in a file at `baseFile`: absolute paths stay, relative ones are taken
// from the directory of baseFile.
std::string ResolveHostPath(const std::string& baseFile, const std::string& path);

}  // namespace zorbinax
