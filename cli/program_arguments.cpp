// The command line's words in UTF-8: argv on Linux, the wide command line on Windows.
#include "cli/program_arguments.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "base/utf.h"

namespace zorbinax {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i) {
      words.push_back(ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    LocalFree(wide);
    return words;
  }
#endif
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace zorbinax
