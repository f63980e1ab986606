// Starting programs on Windows: CreateProcessW with the program's path as the application name
// (so the command line's first word is never searched for or run through a shell), with or
// without waiting for its exit code.
#pragma once

#include <optional>
#include <string>

namespace zorbinax {

// Starts the program at path with this command line (its first word the quoted path) and waits
// for it; its exit code, or no value when it could not be started.
std::optional<int> StartProgramAndWait(const std::u16string& path,
                                       const std::u16string& commandLine);

// Starts the program without waiting; false when it could not be started.
bool StartProgram(const std::u16string& path, const std::u16string& commandLine);

}  // namespace zorbinax
