// How a run of the command line is stopped: Ctrl-C, the end of the terminal session (SIGHUP),
// SIGTERM and a closed output pipe all ask the engine to stop after the move under way, so that
// the volume is closed cleanly; the exit status is then 128 + the first signal. SIGPIPE is
// ignored, so a closed pipe shows as EPIPE on the write, which the output calls RequestStop for.
//
// A second Ctrl-C asks to hurry: the output after it is skipped, but the volume is still closed
// by the engine after the request under way.
//
// Threads: the handlers touch only atomics (and StopZorbinax, a compare-and-swap).
#pragma once

#include <csignal>

// Windows has no SIGPIPE: a closed output pipe still stops the run with the POSIX status.
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

namespace zorbinax {

void InstallStopHandlers();

// Asks the run to stop as the signal would (also from outside a handler, for EPIPE).
void RequestStop(int signal);

// The first signal that asked to stop; 0 while none did.
int StopSignal();

// True after a second Ctrl-C.
bool Hurry();

}  // namespace zorbinax
