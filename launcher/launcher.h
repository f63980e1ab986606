// The launcher, written once for every platform: it starts the screen-saver program beside it
// with its own arguments and waits; when the program ends with exit code 1 (its run is over, or
// it would not run on battery power) it starts the alternate screen saver from the settings with
// the same arguments. A preview ("/p") goes straight to the alternate screen saver, which then
// takes the launcher's place. A platform supplies the process services below (LauncherHost);
// every rule is here, so a host only starts processes and reads the one setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

// Exit code of the program that asks for the alternate screen saver.
inline constexpr int kStartAlternateExitCode = 1;
// The longest "AlternateScreenSaver" the launcher accepts.
inline constexpr size_t kMaxLauncherSetting = 511;

class LauncherHost {
 public:
  virtual ~LauncherHost() = default;
  // The launcher's own path in long form (resolved) and in short form (the same where a
  // platform has no short names).
  virtual std::u16string OwnLongPath() = 0;
  virtual std::u16string OwnShortPath() = 0;
  // The launcher's arguments as it received them, its own name first.
  virtual std::vector<std::u16string> Arguments() = 0;
  // Starts arguments[0] with all of arguments (the first as its name) without a shell and
  // waits for it; its exit code, or no value when it could not be started.
  virtual std::optional<int> StartAndWait(const std::vector<std::u16string>& arguments) = 0;
  // Starts arguments[0] in place of the launcher: POSIX replaces the process (and returns only
  // when that failed); where a process cannot be replaced, the host starts the program without
  // waiting and the launcher ends right after.
  virtual void StartInPlace(const std::vector<std::u16string>& arguments) = 0;
  // 0 and "AlternateScreenSaver" from the settings, or the error of reading it.
  virtual uint32_t ReadAlternate(std::u16string* value) = 0;
  // True once the launcher itself was asked to end (a termination signal it passed on); no
  // further program is started then.
  virtual bool EndRequested() = 0;
};

// The program beside the launcher: the first ".exe", or else the first ".scr" (any case), and
// everything after it replaced by ".exe"; empty when neither occurs.
std::u16string ProgramPathOf(std::u16string_view launcherPath);

// True when any argument, the first included, is "/p" in any case.
bool IsPreview(const std::vector<std::u16string>& arguments);

// The command line of a Windows process start: the first argument in double quotes, then the
// others as they were received, each after a single blank.
std::u16string WindowsCommandLine(const std::vector<std::u16string>& arguments);

// One launch: at most one program start and one alternate start. Always returns 0.
int RunLauncher(LauncherHost& host);

}  // namespace zorbinax
