// The screen-saver program's arguments: the Windows forms ("/s", "/c", "/p 1234", "/a 1234",
// no argument) read by the letter rule of the screen-saver library, and the forms that X11
// screen-saver daemons pass ("-window-id 0x1a00005", "-root" with the window in
// $XSCREENSAVER_WINDOW). Pure text rules, so every platform's entry point shares them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorbinax {

enum class SaverMode {
  Setup,           // the setup dialog (also when there is no argument)
  FullScreen,      // a window of its own over the whole screen, ended by input
  InWindow,        // drawing into the window Window names (a preview), no input handling
  Root,            // drawing into the daemon's window ($XSCREENSAVER_WINDOW) or the root window
  ChangePassword,  // "/a": old Windows versions only; nothing to do elsewhere
  Unknown,         // any other letter: the process ends with exit code -1
};

struct SaverArguments {
  SaverMode Mode = SaverMode::Setup;
  uint64_t Window = 0;  // InWindow and ChangePassword: the window handle given
};

inline constexpr int kUnknownArgumentExitCode = -1;

// arguments are the program's arguments without its own name. The first decides: "-root",
// "--root", "-window-id ID" and "--window-id ID" are taken whole; otherwise blanks, "-" and
// "/" are skipped and one letter in either case decides (c, optionally with ":" and a handle;
// s; p or l with a handle attached, after ":" or as the next argument; a likewise). A handle is
// decimal, or hexadecimal after "0x"; a missing or zero handle makes the form unknown.
SaverArguments ParseSaverArguments(const std::vector<std::string>& arguments);

// A window handle as the forms above write it; 0 when the text is no number.
uint64_t ParseWindowHandle(std::string_view text);

}  // namespace zorbinax
