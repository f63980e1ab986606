// Starting programs on POSIX systems: always by path with an argument vector (exec, never a
// shell, so no argument is ever read as a command), with or without waiting, or in place of
// the current process. A process that waits passes a termination signal on to the program it
// waits for, so a daemon that ends it also ends what it started.
//
// Threads: the forwarding is process-wide; one program is waited for at a time.
#pragma once

#ifndef _WIN32

#include <optional>
#include <string>
#include <vector>

namespace zorbinax {

// From now on SIGTERM is passed on to the program being waited for (RunAndWait) and marks the
// process as asked to end (TerminationRequested); no program is started after that.
void ForwardTermination();
bool TerminationRequested();

// Starts arguments[0] with these arguments (the first as its name) and waits for it. Its exit
// code, 128 plus the signal when a signal ended it, or no value when it could not be started.
// REQUIRES: arguments is not empty.
std::optional<int> RunAndWait(const std::vector<std::string>& arguments);

// Starts the program without waiting; false when it could not be started. The program is not
// a child of this process (an intermediate process starts it and ends at once, so init adopts
// it), so it needs no reaping and never lingers as a zombie.
bool StartDetached(const std::vector<std::string>& arguments);

// Replaces this process by the program; returns only when that failed.
void ReplaceProcess(const std::vector<std::string>& arguments);

}  // namespace zorbinax

#endif
