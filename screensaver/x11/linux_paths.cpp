// The log path under $XDG_STATE_HOME.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "screensaver/x11/linux_system.h"

namespace zorbinax {
namespace {

// Makes every missing directory of path.
bool MakeDirectories(const std::string& path) {
  // Starts after the root slash and works from the top down, since mkdir needs the parent to
  // exist: "/home/u/x" tries "/home", "/home/u", then the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string StateLogPath(const OwnPaths& paths) {
  const std::string programLog = LogPathOf(paths.LongPath);
  if (programLog.empty()) return {};
  std::string stateHome;
  const char* variable = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Only absolute values count; an empty or relative one falls through to HOME.
  if (variable != nullptr && variable[0] == '/') {
    stateHome = variable;
  } else if (home != nullptr && home[0] == '/') {
    stateHome = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  const std::string directory = stateHome + "/zorbinax";
  MakeDirectories(directory);
  // Only the file name is kept: with HOME "/home/u", "/opt/z/a.log" becomes
  // "/home/u/.local/state/zorbinax/a.log".
  return directory + "/" + programLog.substr(programLog.rfind('/') + 1);
}

}  // namespace zorbinax
