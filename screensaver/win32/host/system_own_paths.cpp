// The program's own paths on Windows: the module path made long by a round trip through its
// short form, and that short form.
#include <windows.h>

#include "screensaver/own_paths.h"

namespace zorbinax {
namespace {

std::u16string FromWide(const wchar_t* text, DWORD length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace

OwnPaths SystemOwnPaths() {
  wchar_t module[MAX_PATH];
  const DWORD moduleLength = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (moduleLength == 0 || moduleLength >= MAX_PATH) return {};
  wchar_t shortPath[MAX_PATH];
  DWORD shortLength = GetShortPathNameW(module, shortPath, MAX_PATH);
  // A volume without short names answers with the long form.
  if (shortLength == 0 || shortLength >= MAX_PATH) {
    wcscpy(shortPath, module);
    shortLength = moduleLength;
  }
  wchar_t longPath[MAX_PATH];
  DWORD longLength = GetLongPathNameW(shortPath, longPath, MAX_PATH);
  if (longLength == 0 || longLength >= MAX_PATH) {
    wcscpy(longPath, module);
    longLength = moduleLength;
  }
  return MakeOwnPaths(FromWide(longPath, longLength), FromWide(shortPath, shortLength));
}

}  // namespace zorbinax
