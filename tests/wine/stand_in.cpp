// A stand-in program for the launcher checks: appends its own file name and its command line
// without the program part to the file named by STAND_IN_LOG, then ends with the exit code in
// STAND_IN_EXIT (0 when unset). Copied as ZorbinaxScreenSaver.exe and as an alternate .scr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const wchar_t* name = wcsrchr(module, L'\\');
  name = name != nullptr ? name + 1 : module;
  // The command line after the program part, exactly as received.
  const wchar_t* line = GetCommandLineW();
  const wchar_t* rest = line;
  if (*rest == L'"') {
    rest = wcschr(rest + 1, L'"');
    rest = rest != nullptr ? rest + 1 : line + wcslen(line);
  } else {
    while (*rest != L'\0' && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  const char* log = std::getenv("STAND_IN_LOG");
  if (log != nullptr) {
    if (std::FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%ls|%ls\n", name, rest);
      std::fclose(file);
    }
  }
  const char* code = std::getenv("STAND_IN_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
