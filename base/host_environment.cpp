// Environment variables through getenv (POSIX) or GetEnvironmentVariableW (Windows).
#include "base/host_environment.h"

#ifdef _WIN32
#include <windows.h>

#include "base/utf.h"
#else
#include <cstdlib>
#endif

namespace zorbinax {

#ifdef _WIN32
// Looks up one variable, on Windows with a call that asks for the size and a second that fetches
// the text, and writes *value only on success.
bool HostEnvironmentVariable(const char* name, std::string* value) {
  const std::u16string wideName = FromUtf8(name);
  const std::wstring key(wideName.begin(), wideName.end());
  const DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (needed == 0) return false;
  std::wstring text(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(key.c_str(), text.data(), needed);
  // The fetched length leaves out the terminator: "abc" gives needed 4 and length 3. A larger
  // result means the value grew between the calls.
  if (length == 0 || length >= needed) return false;
  *value = ToUtf8(std::u16string(text.begin(), text.begin() + length));
  return true;
}
#else
bool HostEnvironmentVariable(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}
#endif

}  // namespace zorbinax
