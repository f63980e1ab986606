// Our screen-saver library for Windows (the toolchain ships only an empty one): the entry point
// reads the screen-saver arguments, shows the setup dialog or runs the full-screen or preview
// window, and passes every window message to the program's ScreenSaverProc. The program
// defines the three hooks below, with the signatures screen-saver programs have always had.
//
// The library ends the screen saver on user input (keys, mouse buttons, mouse movement beyond a
// few pixels, losing activation) in the full-screen case only; it posts the quit message when
// the window is destroyed, so the message loop ends with exit code 0. Windows since Vista asks
// for the password itself, so "/a" (changing it on old versions) does nothing here.
#pragma once

#include <windows.h>

// The program's hooks.
LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM first, LPARAM second);
BOOL WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM first, LPARAM second);
BOOL WINAPI RegisterDialogClasses(HANDLE instance);

// The default handling that ScreenSaverProc passes every message to.
LRESULT WINAPI DefScreenSaverProc(HWND window, UINT message, WPARAM first, LPARAM second);

// The dialog resource the setup call shows.
inline constexpr int kSetupDialogResource = 2003;
