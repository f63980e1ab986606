// The process-wide state of the screen-saver front end, in one place: the integers shared
// between the window thread, DefragThread and the engine, the log path, the program's own paths,
// the callbacks handed to the engine and the OS services the core reaches through interfaces.
//
// Threads: ThreadState, RunState, RedrawRequest, DebugLevel and StatusBarMode are read and
// written through LoadShared/StoreShared (engine/run_state.h) because the window thread and
// DefragThread touch them concurrently. LogPath, Paths, Callbacks and the service pointers are
// set before DefragThread starts (the -l option changes LogPath on that thread, which is then
// the only writer of the log); nothing else may change them while the engine runs. The state
// and the default services are never destroyed, because the process may end while
// DefragThread is still inside the engine.
//
// The engine callbacks are C function pointers, so the state they need is reached through
// FrontEnd(); a CLI fills the same state with its own sink and hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "screensaver/front_end_clock.h"
#include "screensaver/own_paths.h"
#include "zorbinax/records.h"

namespace zorbinax {

class LogSink;
class SettingsStore;

enum ThreadStateValue { ThreadRunning = 0, ThreadStopRequested = 1, ThreadFinished = 2 };

// The six callbacks a front end hands to RunZorbinax; null ones do nothing in the engine.
struct EngineCallbacks {
  OnStatusCallback OnStatus = nullptr;
  OnMoveCallback OnMove = nullptr;
  OnAnalyzeCallback OnAnalyze = nullptr;
  OnMessageCallback OnMessage = nullptr;
  OnPaintClustersCallback OnPaintClusters = nullptr;
  OnResetDisplayCallback OnResetDisplay = nullptr;
};

// The display side of OnStatus and OnMessage (the run log calls these first, then logs).
// The display model installs one; without it the callbacks only log.
class DisplayHooks {
 public:
  virtual ~DisplayHooks() = default;
  // A phase began or the run ended; context may be null (only a reset of the display).
  virtual void StatusChanged(DefragContext* context) = 0;
  // A message passed the DebugLevel filter; text is null when it came without a format.
  virtual void MessagePassed(FileItem* item, const std::string* text) = 0;
};

struct FrontEndState {
  int32_t ThreadState = ThreadRunning;
  int32_t RunState = RunStateRunning;
  int32_t RedrawRequest = 0;
  int32_t DebugLevel = 1;     // 0 to 6: messages of a higher level are dropped
  int32_t StatusBarMode = 0;  // 0 full, 1 top line only, 2 none
  std::string LogPath;        // UTF-8, at most 259 characters; empty: no log
  OwnPaths Paths;
  // Defaults: OnStatus and OnMessage of the run log; the display model sets the other four.
  EngineCallbacks Callbacks;
  DisplayHooks* Display = nullptr;
  LogSink* Log = nullptr;             // default: the log file at LogPath
  SettingsStore* Settings = nullptr;  // default: the per-user settings store
  FrontEndClock* Clock = nullptr;     // default: the system clock
};

// The one front-end state of the process.
FrontEndState& FrontEnd();

// ThreadState 2 tells the window that DefragThread is done with the front-end state, so it is
// stored with release and read with acquire: whoever sees it may reuse what the thread used.
inline void MarkThreadFinished(FrontEndState& state) {
  std::atomic_ref<int32_t>(state.ThreadState).store(ThreadFinished, std::memory_order_release);
}
inline bool ThreadHasFinished(FrontEndState& state) {
  return std::atomic_ref<int32_t>(state.ThreadState).load(std::memory_order_acquire) ==
         ThreadFinished;
}

// Back to the state of a fresh process (for tests and for a CLI that runs several times).
void ResetFrontEnd();

}  // namespace zorbinax
