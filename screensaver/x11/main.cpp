// ZorbinaxScreenSaver.exe on Linux: the screen-saver arguments decide between the setup dialog
// and the screen saver on X11.
#include <string>
#include <vector>

#include "screensaver/saver_arguments.h"
#include "screensaver/x11/gtk_setup_dialog.h"
#include "screensaver/x11/x11_screen_saver.h"

int main(int argc, char** argv) {
  using namespace zorbinax;
  const std::vector<std::string> words(argv + 1, argv + argc);
  const SaverArguments arguments = ParseSaverArguments(words);
  switch (arguments.Mode) {
    case SaverMode::Setup:
      return RunGtkSetupDialog(argc, argv);
    case SaverMode::ChangePassword:
      return 0;  // no password of its own on this platform
    case SaverMode::Unknown:
      return kUnknownArgumentExitCode;
    default:
      return RunX11ScreenSaver(arguments);
  }
}
