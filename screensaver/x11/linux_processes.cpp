// The process snapshot from /proc.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "base/utf.h"
#include "base/win_constants.h"
#include "screensaver/x11/linux_system.h"

namespace zorbinax {
namespace {

constexpr size_t kCommandNameLimit = 15;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string BaseName(std::string path) {
  const std::string deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutableBaseName(const std::string& processDir) {
  char target[PATH_MAX];
  const ssize_t length = readlink((processDir + "/exe").c_str(), target, sizeof(target) - 1);
  if (length <= 0) return {};
  return BaseName(std::string(target, static_cast<size_t>(length)));
}

std::string FirstArgumentBaseName(const std::string& processDir) {
  std::ifstream in(processDir + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return BaseName(first);
}

// The executable's base name confirms a cut name; where it does not (another user's process
// hides it, or an interpreter such as Wine runs the program), the first argument's may.
std::string ProcessName(const std::string& processDir) {
  const std::string command = FirstLine(processDir + "/comm");
  if (command.size() < kCommandNameLimit) return command;
  for (const std::string& full :
       {ExecutableBaseName(processDir), FirstArgumentBaseName(processDir)}) {
    if (full.starts_with(command)) return full;
  }
  return command;
}

bool IsProcessId(const char* name, uint32_t* id) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(name, &end, 10);
  if (name[0] < '1' || name[0] > '9' || *end != '\0' || value > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

uint32_t ReadProcessSnapshot(const std::string& procRoot, std::vector<ProcessEntry>* processes) {
  processes->clear();
  DIR* dir = opendir(procRoot.c_str());
  if (dir == nullptr) return errno == ENOENT ? ZW_ERROR_PATH_NOT_FOUND : ZW_ERROR_ACCESS_DENIED;
  while (const dirent* entry = readdir(dir)) {
    uint32_t id = 0;
    if (!IsProcessId(entry->d_name, &id)) continue;
    const std::string name = ProcessName(procRoot + "/" + entry->d_name);
    // A process that ended while the list was read has no name any more.
    if (!name.empty()) processes->push_back({id, FromUtf8(name)});
  }
  closedir(dir);
  std::sort(processes->begin(), processes->end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.ProcessId < b.ProcessId; });
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
