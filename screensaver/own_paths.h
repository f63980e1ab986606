// The program's own paths and the log path derived from them, and the front-end defaults the
// window sets when it is created. The derivations are pure functions of the module path so that
// they are tested without a process; SystemOwnPaths asks the running system.
#pragma once

#include <string>
#include <string_view>

namespace zorbinax {

// Windows MAX_PATH less the terminator: the longest path each of these holds.
inline constexpr size_t kMaxOwnPathLength = 259;

// The four forms of the program's path. The .scr forms name the launcher beside the program;
// "AlternateScreenSaver" equal to any of the four means "none", so the program never chains
// to itself.
struct OwnPaths {
  std::u16string LongPath;
  std::u16string LongScrPath;
  std::u16string ShortPath;
  std::u16string ShortScrPath;
};

// longPath and shortPath are the module path in long and short (8.3) form.
OwnPaths MakeOwnPaths(std::u16string_view longPath, std::u16string_view shortPath);

// The path with the first ".exe" (any case) and everything after it replaced by ".scr";
// unchanged when it holds no ".exe".
std::u16string ScrPathOf(std::u16string_view path);

// The long path in UTF-8 with the first ".exe", else the first ".scr" (any case), and
// everything after it replaced by ".log"; empty when neither occurs (logging is then off).
std::string LogPathOf(std::u16string_view longPath);

// The running program's file, resolved, at full length; empty when it cannot be found.
std::u16string ResolvedProgramPath();

// The running program's paths. Linux has no short names, so both forms are the resolved path.
OwnPaths SystemOwnPaths();

// What the window does first when it is created: DebugLevel 1, StatusBarMode 0, the own paths
// and the log path (LogPathOf(paths.LongPath), or where the platform keeps logs) into the
// front-end state. The display model resets its own part.
void ApplyWindowCreationDefaults(const OwnPaths& paths, std::string logPath);

}  // namespace zorbinax
