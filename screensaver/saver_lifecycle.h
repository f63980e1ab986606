// The screen-saver window's lifecycle, written once for every platform: what happens when the
// window is created, on every timer tick and when it is destroyed. A platform's window code (the
// host) forwards those three events here and supplies the few services below; all decisions
// (order of the creation steps, the single-instance and battery rules, the exit codes, the
// bounded wait for DefragThread) are made in this file, so a host stays thin.
//
// Threads: OnCreate, OnTimer and OnDestroy run on the window thread, which is the only thread
// that calls the host's window operations (ClientSize, CopyToWindow, StartTimer). DefragThread
// runs the engine through the DefragHost and meets the window only through the atomics of
// FrontEnd() and the display's DisplayLock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screensaver/defrag_thread.h"
#include "screensaver/display_model.h"
#include "screensaver/own_paths.h"
#include "screensaver/surface.h"

namespace zorbinax {

// One entry of a process snapshot: its id and its executable's file name without folder.
struct ProcessEntry {
  uint32_t ProcessId = 0;
  std::u16string ExeName;
};

// What the battery query answers. A machine without a battery reports BatteryPresent false.
struct PowerStatus {
  bool BatteryPresent = false;
  bool OnMains = true;
};

// Where the program's paths and its log come from; the lifecycle and the setup dialog both
// use it, so they agree on the log file.
class OwnPathsSource {
 public:
  virtual ~OwnPathsSource() = default;
  // The running program's OwnPaths (long and short forms).
  virtual OwnPaths ProgramPaths() = 0;
  // The log path of the program at these paths; empty turns logging off.
  virtual std::string LogPathFor(const OwnPaths& paths) = 0;
};

// The platform services of the screen-saver window.
class LifecycleHost : public OwnPathsSource {
 public:
  // Fills the snapshot in the system's order; 0 or a Windows error code.
  virtual uint32_t ProcessSnapshot(std::vector<ProcessEntry>* processes) = 0;
  virtual uint32_t CurrentProcessId() = 0;
  // No value when the battery state cannot be read.
  virtual std::optional<PowerStatus> QueryPower() = 0;
  // Removes the file at path if there is one (the log of an earlier run).
  virtual void DeleteLogFile(const std::string& path) = 0;
  // Window thread only. The window's client size.
  virtual void ClientSize(int* width, int* height) = 0;
  // Window thread only. Copies the whole surface to the window at (0, 0).
  virtual void CopyToWindow(const Surface& surface) = 0;
  // Window thread only. From now on OnTimer is called every periodMs milliseconds.
  virtual void StartTimer(int periodMs) = 0;
  // Blocks the window thread (the bounded wait at destroy).
  virtual void SleepMs(int milliseconds) = 0;
  // The renderer of the status texts; null draws no text.
  virtual TextRenderer* Text() = 0;
};

inline constexpr int kRepaintPeriodMs = 300;
inline constexpr int kStopPollMs = 100;
inline constexpr int kStopPolls = 100;  // 10 seconds at most
inline constexpr int kAlreadyRunningExitCode = 0;
inline constexpr int kOnBatteryExitCode = 1;

// True when another program of the family runs, with the reason sent at level 0. A failed
// snapshot, or this process missing from it, counts as another instance.
bool AnotherInstanceRuns(LifecycleHost& host);

class ScreenSaverWindow {
 public:
  // Both hosts must outlive the window.
  ScreenSaverWindow(LifecycleHost& host, DefragHost& defrag) : host_(host), defrag_(defrag) {}
  // Removes the display from FrontEnd(). REQUIRES: DefragThread is not running; a process that
  // ends with the thread still inside the engine never destroys its window.
  ~ScreenSaverWindow();
  ScreenSaverWindow(const ScreenSaverWindow&) = delete;
  ScreenSaverWindow& operator=(const ScreenSaverWindow&) = delete;

  // The creation steps. Returns the exit code when the process must end at once (another
  // instance runs, or the machine is on battery); no value when the screen saver runs.
  // REQUIRES: called once, before OnTimer and OnDestroy.
  std::optional<int> OnCreate();
  // PaintDisplay: the status bar over the map, copied to the window.
  void OnTimer();
  // The stop request and the wait of at most 10 seconds for DefragThread.
  void OnDestroy();

  DisplayModel* Display() { return display_.get(); }

 private:
  void Paint();

  LifecycleHost& host_;
  DefragHost& defrag_;
  std::unique_ptr<DisplayModel> display_;
};

}  // namespace zorbinax
