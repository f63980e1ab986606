// The one front-end state and its defaults.
#include "screensaver/front_end_state.h"

#include "screensaver/log_sink.h"
#include "screensaver/run_log.h"
#include "screensaver/settings_file_store.h"

namespace zorbinax {
namespace {

FrontEndState FreshState() {
  FrontEndState state;
  state.Callbacks.OnStatus = OnStatus;
  state.Callbacks.OnMessage = OnMessage;
  state.Log = &LogFileSink();
  state.Settings = &UserSettingsStore();
  state.Clock = &SystemClock();
  return state;
}

}  // namespace

// Never destroyed: the process may end while DefragThread is still inside the engine, and its
// callbacks must not meet a state that the exit has already torn down.
FrontEndState& FrontEnd() {
  static FrontEndState* const state = new FrontEndState(FreshState());
  return *state;
}

void ResetFrontEnd() {
  FrontEnd() = FreshState();
}

}  // namespace zorbinax
