// The host of a real process: the engine, process exit and a detached thread.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/run_state.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/platform.h"
#include "screensaver/defrag_thread.h"
#include "screensaver/front_end_state.h"
#include "screensaver/run_log.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// What opening a machine's images put right of interrupted runs.
void LogRecoveryNotices(const Platform* platform) {
  if (const auto* machine = dynamic_cast<const Machine*>(platform))
    for (const std::string& notice : machine->RecoveryNotices()) WriteLogText(notice);
}

class SystemHost : public DefragHost {
 public:
  // The run's machine is made here rather than inside RunZorbinax, as the engine would make it,
  // so that what opening its images put right of interrupted runs reaches the log first. One
  // made earlier for an error text (a setting that could not be read) opened them first.
  void RunEngine(const EngineRun& run) override {
    FrontEndState& state = FrontEnd();
    const EngineCallbacks& callbacks = state.Callbacks;
    LogRecoveryNotices(ReleaseRunPlatform().get());
    std::unique_ptr<Platform> platform = MakeRunPlatform();
    LogRecoveryNotices(platform.get());
    // Opening the images takes time, and the engine's start would overwrite a stop asked for
    // meanwhile.
    if (LoadShared(&state.ThreadState) != ThreadRunning) return;
    SetCurrentPlatform(platform.get());
    RunZorbinax(run.StartPath, run.Action, run.SpeedPercent, run.FreeSpacePercent, run.ExcludeMasks,
                run.SpaceHogArgs, &state.RunState, &state.RedrawRequest, callbacks.OnStatus,
                callbacks.OnMove, callbacks.OnAnalyze, callbacks.OnMessage,
                callbacks.OnPaintClusters, callbacks.OnResetDisplay, nullptr);
    SetCurrentPlatform(nullptr);
  }

  // The log closes its file after every entry and the settings are replaced atomically, so
  // nothing is lost by ending at once while the window thread still runs.
  void ExitProcess(int exitCode) override {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }

  void StartThread(std::function<void()> body) override { std::thread(std::move(body)).detach(); }
};

}  // namespace

DefragHost& SystemDefragHost() {
  static SystemHost host;
  return host;
}

}  // namespace zorbinax
