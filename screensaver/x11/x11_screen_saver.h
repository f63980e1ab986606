// The screen saver on X11: the window (a full-screen window of its own, or a window it is given
// to draw into), its event loop with the 300 ms repaint timer, and the Linux services of the
// lifecycle. Only the thread that calls RunX11ScreenSaver touches X; DefragThread draws into the
// off-screen surface, which the timer copies to the window through Cairo.
#pragma once

#include "screensaver/saver_arguments.h"

namespace zorbinax {

// Without an X display nothing can be shown; not 1, which would make the launcher start the
// alternate screen saver, which could not show anything either.
inline constexpr int kNoDisplayExitCode = 2;

// Runs until the screen saver ends and returns its exit code (the process may also end from
// DefragThread with exit code 1). REQUIRES: arguments.Mode is FullScreen, InWindow or Root.
//  - FullScreen: an override-redirect window over the screen with keyboard and pointer grabbed,
//    ended by a key, a button or motion beyond a few pixels.
//  - InWindow: draws into arguments.Window; Root: into $XSCREENSAVER_WINDOW, else the root
//    window. Neither grabs or reads input; both end when the window goes away.
// Every mode ends on SIGTERM, SIGINT or SIGHUP.
int RunX11ScreenSaver(const SaverArguments& arguments);

}  // namespace zorbinax
