// The window's creation steps, the repaint tick and the stop with its bounded wait.
#include "screensaver/saver_lifecycle.h"

#include <atomic>

#include "base/run_state.h"
#include "screensaver/front_end_state.h"
#include "screensaver/run_log.h"

namespace zorbinax {
namespace {

// Sets value from expected to desired unless another thread changed it first, so the window
// never overwrites the thread's "finished" or the engine's "stopped".
bool ChangeShared(int32_t* value, int32_t expected, int32_t desired) {
  return std::atomic_ref<int32_t>(*value).compare_exchange_strong(expected, desired,
                                                                  std::memory_order_relaxed);
}

bool OnBattery(LifecycleHost& host) {
  const std::optional<PowerStatus> power = host.QueryPower();
  return power && power->BatteryPresent && !power->OnMains;
}

}  // namespace

ScreenSaverWindow::~ScreenSaverWindow() {
  if (display_ != nullptr && FrontEnd().Display == display_.get()) FrontEnd().Display = nullptr;
}

std::optional<int> ScreenSaverWindow::OnCreate() {
  // A fresh display: no surface, empty lines, the progress bookkeeping at 0, its own lock.
  display_ = std::make_unique<DisplayModel>(host_.Text());
  InstallDisplay(display_.get());
  const OwnPaths paths = host_.ProgramPaths();
  ApplyWindowCreationDefaults(paths, host_.LogPathFor(paths));
  // The check comes before the log is cleared, so an instance that ends at once leaves the
  // running one's log alone (and adds its reason to it).
  if (AnotherInstanceRuns(host_)) return kAlreadyRunningExitCode;
  const std::string& logPath = FrontEnd().LogPath;
  if (!logPath.empty()) host_.DeleteLogFile(logPath);
  if (OnBattery(host_)) {
    OnMessage(kFrontEndErrorLevel, nullptr, "To conserve the battery I will now exit.");
    return kOnBatteryExitCode;
  }
  OnResetDisplay("Starting, please wait...");
  Paint();
  StartDefragThread(defrag_);
  host_.StartTimer(kRepaintPeriodMs);
  return std::nullopt;
}

void ScreenSaverWindow::OnTimer() {
  Paint();
}

void ScreenSaverWindow::OnDestroy() {
  FrontEndState& state = FrontEnd();
  if (!ChangeShared(&state.ThreadState, ThreadRunning, ThreadStopRequested)) return;
  ChangeShared(&state.RunState, RunStateRunning, RunStateStopRequested);
  for (int poll = 0; poll < kStopPolls && !ThreadHasFinished(state); ++poll) {
    host_.SleepMs(kStopPollMs);
  }
}

void ScreenSaverWindow::Paint() {
  int width = 0;
  int height = 0;
  host_.ClientSize(&width, &height);
  display_->PaintDisplay(width, height,
                         [this](const Surface& surface) { host_.CopyToWindow(surface); });
}

}  // namespace zorbinax
