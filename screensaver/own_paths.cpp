// Own paths, the log path and the window-creation defaults of the front-end state.
#include "screensaver/own_paths.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "base/run_state.h"
#include "base/utf.h"
#include "screensaver/front_end_state.h"
#include "screensaver/text_compare.h"

namespace zorbinax {
namespace {

std::u16string CutToMaxPath(std::u16string_view path) {
  return std::u16string(path.substr(0, kMaxOwnPathLength));
}

// The path up to the first occurrence of extension (any case), with replacement after it.
bool ReplaceExtension(std::u16string_view path, std::u16string_view extension,
                      std::u16string_view replacement, std::u16string* out) {
  // On a miss out is left untouched, which lets callers try another extension or fall back. With
  // ".scr" as replacement, "/opt/App.EXE" becomes "/opt/App.scr".
  const size_t at = FindIgnoreCase(path, extension);
  if (at == std::u16string_view::npos) return false;
  *out = std::u16string(path.substr(0, at));
  *out += replacement;
  return true;
}

}  // namespace

std::u16string ScrPathOf(std::u16string_view path) {
  std::u16string result;
  if (!ReplaceExtension(path, u".exe", u".scr", &result)) result = path;
  return CutToMaxPath(result);
}

OwnPaths MakeOwnPaths(std::u16string_view longPath, std::u16string_view shortPath) {
  OwnPaths paths;
  paths.LongPath = CutToMaxPath(longPath);
  // Derived from the path already cut to 259 units, so an ".exe" lying beyond the cut is not found
  // and both forms are then equal.
  paths.LongScrPath = ScrPathOf(paths.LongPath);
  paths.ShortPath = CutToMaxPath(shortPath);
  paths.ShortScrPath = ScrPathOf(paths.ShortPath);
  return paths;
}

std::string LogPathOf(std::u16string_view longPath) {
  std::u16string logPath;
  // The second call runs only when the path holds no ".exe", so ".exe" wins even if a ".scr"
  // stands earlier in the path.
  if (ReplaceExtension(longPath, u".exe", u".log", &logPath) ||
      ReplaceExtension(longPath, u".scr", u".log", &logPath)) {
    return ToUtf8(logPath);
  }
  return {};
}

#ifndef _WIN32
// Windows asks the system for both forms (screensaver/win32).
std::u16string ResolvedProgramPath() {
  char resolved[PATH_MAX];
  // readlink writes no terminating null, so the text is built from the returned length; a failure
  // gives -1 and ends in an empty path.
  const ssize_t length = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  if (length <= 0) return {};
  return FromUtf8(std::string_view(resolved, static_cast<size_t>(length)));
}

OwnPaths SystemOwnPaths() {
  const std::u16string path = ResolvedProgramPath();
  return MakeOwnPaths(path, path);
}
#endif

// Paths and LogPath are assigned plainly, unlike the two shared integers, so this must run before
// DefragThread starts. Callbacks, sinks and the other services keep what was installed.
void ApplyWindowCreationDefaults(const OwnPaths& paths, std::string logPath) {
  FrontEndState& state = FrontEnd();
  StoreShared(&state.DebugLevel, 1);
  StoreShared(&state.StatusBarMode, 0);
  state.Paths = paths;
  state.LogPath = std::move(logPath);
}

}  // namespace zorbinax
