// The preview check: makes a 320 x 240 window at the top left of the screen, starts the screen
// saver given as the argument with "/p <window>" (or the letter given third) inside it, keeps the
// window up for the seconds given second after the child appeared (its pixels are probed meanwhile
// from outside), reports whether the screen saver's child window appeared in it, then destroys the
// window and prints the exit code the screen saver ended with.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void PumpFor(DWORD milliseconds) {
  const DWORD end = GetTickCount() + milliseconds;
  while (GetTickCount() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
}

constexpr int kChildWaitMs = 30000;
constexpr int kPumpStepMs = 100;

bool FindChild(HWND host) {
  return FindWindowExW(host, nullptr, L"WindowsScreenSaverClass", nullptr) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  windowClass.lpszClassName = L"PreviewHost";
  RegisterClassW(&windowClass);
  HWND host =
      CreateWindowExW(0, L"PreviewHost", L"preview host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                      0, 0, 320, 240, nullptr, nullptr, windowClass.hInstance, nullptr);
  char command[1024];
  const char* letter = argc > 3 ? argv[3] : "p";
  std::snprintf(command, sizeof(command), "\"%s\" /%s %llu", argv[1], letter,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(argv[1], command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::printf("cannot start %s\n", argv[1]);
    return 1;
  }
  // A loaded machine may take seconds to start the process, so the given time counts from the
  // child's appearance.
  bool child = false;
  for (int waited = 0; !child && waited < kChildWaitMs; waited += kPumpStepMs) {
    PumpFor(kPumpStepMs);
    child = FindChild(host);
  }
  PumpFor(static_cast<DWORD>(std::atoi(argv[2]) * 1000));
  child = child && FindChild(host);
  std::printf("child window %s\n", child ? "found" : "missing");
  std::fflush(stdout);
  DestroyWindow(host);
  const bool ended = WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0;
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  std::printf("screen saver %s, exit code %lu\n", ended ? "ended" : "still running",
              static_cast<unsigned long>(exitCode));
  if (!ended) TerminateProcess(process.hProcess, 1);
  return child && ended ? 0 : 1;
}
