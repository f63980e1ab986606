// ZorbinaxScreenSaver.exe's window: ScreenSaverProc forwards creation, timer and destruction to
// the portable lifecycle, over the Windows services of LifecycleHost (process snapshot, power
// status, the window's client area and timer, GDI copies).
#include <windows.h>

#include <tlhelp32.h>

#include "base/host_file.h"
#include "screensaver/own_paths.h"
#include "screensaver/saver_lifecycle.h"
#include "screensaver/win32/host/power_status.h"
#include "screensaver/win32/saver_library.h"

namespace zorbinax {
namespace {

// Ties the window's messages to one ScreenSaverWindow, which works through one Win32LifecycleHost;
// both are created on first use. WM_CREATE must store the window handle before OnCreate, because
// the host's timer, client size and pixel copy all use it. Each message then continues to
// DefScreenSaverProc, unless OnCreate returned an exit code, which ends the process on the spot.
constexpr UINT_PTR kRepaintTimer = 1;

class Win32LifecycleHost : public LifecycleHost {
 public:
  void SetWindow(HWND window) { window_ = window; }

  OwnPaths ProgramPaths() override { return SystemOwnPaths(); }
  std::string LogPathFor(const OwnPaths& paths) override { return LogPathOf(paths.LongPath); }

  // Appends to the list and returns 0, or returns the Windows error code with the list untouched
  // when no snapshot could be taken.
  uint32_t ProcessSnapshot(std::vector<ProcessEntry>* processes) override {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return GetLastError();
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      processes->push_back(
          {entry.th32ProcessID, std::u16string(reinterpret_cast<char16_t*>(entry.szExeFile))});
    }
    CloseHandle(snapshot);
    return 0;
  }

  uint32_t CurrentProcessId() override { return GetCurrentProcessId(); }

  std::optional<PowerStatus> QueryPower() override { return SystemPowerStatus(); }

  void DeleteLogFile(const std::string& path) override { RemoveHostFile(path); }

  void ClientSize(int* width, int* height) override {
    RECT area{};
    GetClientRect(window_, &area);
    *width = area.right - area.left;
    *height = area.bottom - area.top;
  }

  void CopyToWindow(const Surface& surface) override {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = surface.Width();
    info.bmiHeader.biHeight = -surface.Height();  // the surface's rows run top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, each row is already a multiple of four bytes, as GDI requires, so the
    // rows need no padding.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window_);
    // Copies one to one from the window's top-left corner without scaling; the scan range 0 to
    // Height() covers the whole surface.
    SetDIBitsToDevice(dc, 0, 0, surface.Width(), surface.Height(), 0, 0, 0, surface.Height(),
                      surface.Data(), &info, DIB_RGB_COLORS);
    // Each GetDC needs its ReleaseDC, or every repaint would leak a device context.
    ReleaseDC(window_, dc);
  }

  // With no callback given, Windows delivers WM_TIMER to the window, where ScreenSaverProc passes
  // it to OnTimer. Calling this again with the same id replaces the running timer.
  void StartTimer(int periodMs) override { SetTimer(window_, kRepaintTimer, periodMs, nullptr); }
  void SleepMs(int milliseconds) override { Sleep(milliseconds); }
  TextRenderer* Text() override { return SystemTextRenderer(); }

 private:
  HWND window_ = nullptr;
};

// Never destroyed: the process may end while DefragThread is still inside the engine.
Win32LifecycleHost& Host() {
  static Win32LifecycleHost* const host = new Win32LifecycleHost;
  return *host;
}

ScreenSaverWindow& Window() {
  static ScreenSaverWindow* const window = new ScreenSaverWindow(Host(), SystemDefragHost());
  return *window;
}

}  // namespace
}  // namespace zorbinax

LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_CREATE: {
      zorbinax::Host().SetWindow(window);
      const std::optional<int> exitCode = zorbinax::Window().OnCreate();
      // The process ends inside window creation, so the message loop is never reached. An empty
      // value lets creation go on.
      if (exitCode) ExitProcess(static_cast<UINT>(*exitCode));
      break;
    }
    case WM_TIMER:
      zorbinax::Window().OnTimer();
      break;
    case WM_DESTROY:
      zorbinax::Window().OnDestroy();
      break;
    default:
      break;
  }
  return DefScreenSaverProc(window, message, first, second);
}
