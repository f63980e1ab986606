// DefragThread, the one background thread of the screen saver: it reads the settings, holds
// the run back until "HoursToWait" hours have passed since "LastRun", parses the option string
// "CommandLine", runs the engine once per path (or once for all volumes), stores "LastRun" and
// then either ends the process with exit code 1 (an alternate screen saver takes over) or
// leaves the finished display on screen.
//
// What the thread needs from its surroundings goes through DefragHost, so tests drive it with a
// fake: running the engine, ending the process, starting the thread. Everything else (settings,
// clock, log, shared integers) is reached through FrontEnd().
#pragma once

#include <cstdint>
#include <functional>

#include "zorbinax/records.h"

namespace zorbinax {

// The arguments of one engine call; StartPath null means all volumes.
struct EngineRun {
  const ZChar* StartPath = nullptr;
  int32_t Action = 2;
  int32_t SpeedPercent = 100;
  double FreeSpacePercent = 1.0;
  ZChar** ExcludeMasks = nullptr;
  ZChar** SpaceHogArgs = nullptr;
};

// Thread-safety: every operation is called on DefragThread's own thread, except StartThread,
// which the window calls once. The host must outlive the thread.
class DefragHost {
 public:
  virtual ~DefragHost() = default;
  // Runs the engine synchronously with FrontEnd()'s RunState, RedrawRequest and callbacks; not
  // at all when the window asked the thread to stop (ThreadState) before the engine could start.
  virtual void RunEngine(const EngineRun& run) = 0;
  // Ends the whole process at once with this exit code. The real host never returns; a host
  // that returns (a test) gets DefragThread to return right after.
  virtual void ExitProcess(int exitCode) = 0;
  // Runs body on a new thread that nobody waits for.
  virtual void StartThread(std::function<void()> body) = 0;
};

// The host of a real process: RunZorbinax, immediate process exit, a detached thread.
DefragHost& SystemDefragHost();

// The thread's whole work; returns 0.
// REQUIRES: the window has filled the own paths and the log path (ApplyWindowCreationDefaults).
int DefragThread(DefragHost& host);

// Starts DefragThread on the host's new thread (the window does this once).
void StartDefragThread(DefragHost& host);

}  // namespace zorbinax
