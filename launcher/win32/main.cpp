// ZorbinaxScreenSaver.scr on Windows: the launcher's rules over CreateProcessW, with
// "AlternateScreenSaver" read from the registry. It has no window; a started program that
// replaces it is started without waiting, and the launcher then ends at once.
#include <windows.h>

#include "launcher/launcher.h"
#include "screensaver/command_line_split.h"
#include "screensaver/own_paths.h"
#include "screensaver/settings_file_store.h"
#include "screensaver/win32/host/windows_process.h"

namespace zorbinax {
namespace {

class Win32LauncherHost : public LauncherHost {
 public:
  Win32LauncherHost() : paths_(SystemOwnPaths()) {}

  std::u16string OwnLongPath() override { return paths_.LongPath; }
  std::u16string OwnShortPath() override { return paths_.ShortPath; }
  std::vector<std::u16string> Arguments() override {
    return SplitCommandLine(reinterpret_cast<const char16_t*>(GetCommandLineW()));
  }
  std::optional<int> StartAndWait(const std::vector<std::u16string>& arguments) override {
    return StartProgramAndWait(arguments[0], WindowsCommandLine(arguments));
  }
  void StartInPlace(const std::vector<std::u16string>& arguments) override {
    if (StartProgram(arguments[0], WindowsCommandLine(arguments))) ExitProcess(0);
  }
  uint32_t ReadAlternate(std::u16string* value) override {
    return UserSettingsStore().ReadValue(u"AlternateScreenSaver", value);
  }
  bool EndRequested() override { return false; }

 private:
  OwnPaths paths_;
};

}  // namespace
}  // namespace zorbinax

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  zorbinax::Win32LauncherHost host;
  return zorbinax::RunLauncher(host);
}
