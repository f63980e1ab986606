// The entry point, the windows and the default message handling of our screen-saver library.
#include "screensaver/win32/saver_library.h"

#include <string>
#include <vector>

#include "base/utf.h"
#include "screensaver/command_line_split.h"
#include "screensaver/saver_arguments.h"

namespace {

// Turns the command line into a mode and runs it: the setup dialog, a full-screen popup, or a
// child window inside a given parent. For the two window modes, RunSaver records the preview flag,
// registers the class, creates the window and pumps messages until the quit message. Messages
// reach ScreenSaverProc through LibraryWindowProc and end in DefScreenSaverProc, which reads the
// shared g_library state to decide whether input ends the run.
constexpr wchar_t kWindowClass[] = L"WindowsScreenSaverClass";
// Mouse movement up to this many pixels from where the pointer first was does not end the
// screen saver, so a table's vibration does not.
constexpr int kMouseSlackPixels = 4;

// pointerKnown is separate from pointer because 0,0 is a valid position and cannot stand for "not
// seen yet".
struct LibraryState {
  bool preview = false;
  bool pointerKnown = false;
  POINT pointer{};
  bool closing = false;
};
LibraryState g_library;

// Only posts WM_CLOSE: DefWindowProcW answers it by destroying the window, which leads to
// WM_DESTROY and the quit message. The closing flag keeps a burst of input from posting a second
// close to a window that is already going away.
void EndScreenSaver(HWND window) {
  if (g_library.preview || g_library.closing) return;
  g_library.closing = true;
  PostMessageW(window, WM_CLOSE, 0, 0);
}

// True when the pointer moved far enough from where it was first seen.
bool PointerMoved() {
  POINT now{};
  GetCursorPos(&now);
  // Windows can send a mouse move merely because a window appeared under the pointer, so the first
  // call records the position and reports no movement.
  if (!g_library.pointerKnown) {
    g_library.pointer = now;
    g_library.pointerKnown = true;
    return false;
  }
  // Measured from the first position, not the previous one, so slow drift adds up. From 500,300 a
  // pointer at 504,296 is still within the slack; 505,300 is not.
  return abs(now.x - g_library.pointer.x) > kMouseSlackPixels ||
         abs(now.y - g_library.pointer.y) > kMouseSlackPixels;
}

LRESULT CALLBACK LibraryWindowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  return ScreenSaverProc(window, message, first, second);
}

std::vector<std::string> ProgramArguments() {
  const wchar_t* line = GetCommandLineW();
  const std::vector<std::u16string> words =
      zorbinax::SplitCommandLine(reinterpret_cast<const char16_t*>(line));
  std::vector<std::string> arguments;
  // Word 0 is the program's own name, so the arguments start at 1.
  for (size_t i = 1; i < words.size(); ++i) arguments.push_back(zorbinax::ToUtf8(words[i]));
  return arguments;
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  windowClass.lpfnWndProc = LibraryWindowProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassW(&windowClass) != 0;
}

HWND CreateSaverWindow(HINSTANCE instance, HWND parent) {
  if (parent != nullptr) {
    RECT area{};
    // A client area starts at 0,0, so right and bottom are the width and height.
    GetClientRect(parent, &area);
    return CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right,
                           area.bottom, parent, nullptr, instance, nullptr);
  }
  // The virtual screen spans all monitors. Its origin can be negative: a 1920-pixel-wide monitor
  // to the left of the primary one gives x = -1920.
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return CreateWindowExW(WS_EX_TOPMOST, kWindowClass, L"", WS_POPUP | WS_VISIBLE, x, y, width,
                         height, nullptr, nullptr, instance, nullptr);
}

int RunMessageLoop() {
  MSG message{};
  // GetMessageW returns 0 for the quit message and -1 on an error; comparing with > 0 leaves the
  // loop in both cases.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

int RunSaver(HINSTANCE instance, HWND parent) {
  // The map is drawn pixel for pixel; a scaled window would blur it.
  SetProcessDPIAware();
  // Set before the window exists, because CreateWindowExW already sends messages to the window
  // procedure, and the handlers read this flag.
  g_library.preview = parent != nullptr;
  if (!RegisterWindowClass(instance)) return 0;
  if (CreateSaverWindow(instance, parent) == nullptr) return 0;
  return RunMessageLoop();
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM second) {
  return ScreenSaverConfigureDialog(dialog, message, first, second);
}

int RunSetup(HINSTANCE instance, HWND parent) {
  // The classes must exist before DialogBoxW creates the controls that use them. DialogBoxW
  // returns only once the dialog has ended.
  if (!RegisterDialogClasses(instance)) return 0;
  DialogBoxW(instance, MAKEINTRESOURCEW(kSetupDialogResource), parent, SetupDialogProc);
  return 0;
}

}  // namespace

LRESULT WINAPI DefScreenSaverProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_SETCURSOR:
      if (!g_library.preview) {
        SetCursor(nullptr);
        // TRUE tells Windows the cursor is settled; otherwise the default handling could put the
        // class or arrow cursor back.
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      if (PointerMoved()) EndScreenSaver(window);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
      EndScreenSaver(window);
      return 0;
    case WM_ACTIVATEAPP:
      // FALSE means another application is being activated. The message still goes on to
      // DefWindowProcW.
      if (first == FALSE) EndScreenSaver(window);
      break;
    case WM_SYSCOMMAND:
      // No task switching, menus or a second screen saver while this one runs.
      if (!g_library.preview && (first == SC_SCREENSAVE || first == SC_CLOSE)) return 0;
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, first, second);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const zorbinax::SaverArguments arguments = zorbinax::ParseSaverArguments(ProgramArguments());
  HWND given = reinterpret_cast<HWND>(static_cast<uintptr_t>(arguments.Window));
  switch (arguments.Mode) {
    case zorbinax::SaverMode::Setup:
      return RunSetup(instance, given != nullptr ? given : GetForegroundWindow());
    case zorbinax::SaverMode::FullScreen:
      return RunSaver(instance, nullptr);
    case zorbinax::SaverMode::InWindow:
      // With a zero window value the parent is null, and RunSaver then takes the full-screen path.
      return RunSaver(instance, given);
    case zorbinax::SaverMode::ChangePassword:
      return 0;
    default:
      return zorbinax::kUnknownArgumentExitCode;
  }
}
