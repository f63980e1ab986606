// The command line's words after the program name, in UTF-8 on every platform.
#pragma once

#include <string>
#include <vector>

namespace zorbinax {

// Linux: argv as given. Windows: the UTF-16 command line, so that a name outside the code page
// survives; argv only when the wide line cannot be split.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace zorbinax
