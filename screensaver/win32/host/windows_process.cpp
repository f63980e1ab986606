// Program starts through CreateProcessW.
#include "screensaver/win32/host/windows_process.h"

#include <windows.h>

namespace zorbinax {
namespace {

// The started process's handle, or null when it could not be started.
HANDLE Start(const std::u16string& path, const std::u16string& commandLine) {
  std::u16string line = commandLine;  // CreateProcessW may write into its command line
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(reinterpret_cast<const wchar_t*>(path.c_str()),
                      reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return nullptr;
  }
  // The thread handle is not needed, and closing it does not stop the thread. The process handle
  // passes to the caller, who must close it.
  CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace

std::optional<int> StartProgramAndWait(const std::u16string& path,
                                       const std::u16string& commandLine) {
  HANDLE process = Start(path, commandLine);
  if (process == nullptr) return std::nullopt;
  // Blocks without a time limit. The exit code is read only afterwards, because a process that is
  // still running reports STILL_ACTIVE instead.
  WaitForSingleObject(process, INFINITE);
  DWORD exitCode = 0;
  const BOOL known = GetExitCodeProcess(process, &exitCode);
  CloseHandle(process);
  // No value therefore also covers a program that ran but whose exit code could not be read.
  if (!known) return std::nullopt;
  return static_cast<int>(exitCode);
}

bool StartProgram(const std::u16string& path, const std::u16string& commandLine) {
  HANDLE process = Start(path, commandLine);
  if (process == nullptr) return false;
  // Closing the handle only gives up this reference; the started program keeps running.
  CloseHandle(process);
  return true;
}

}  // namespace zorbinax
