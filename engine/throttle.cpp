// The speed throttle: sleeps so that, since the volume started, the time spent working is
// SpeedPercent of the time elapsed. Time inside the pauses never counts as work.
#include "engine/throttle.h"

#include "engine/platform/platform.h"

namespace zorbinax {
namespace {

// A single pause never blocks longer; a larger deficit is paid off by the following calls.
constexpr int64_t kLongestPauseMs = 30000;

}  // namespace

void ThrottlePause(DefragContext* context) {
  if (context->SpeedPercent <= 0 || context->SpeedPercent >= 100) return;
  Platform& platform = CurrentPlatform();
  const int64_t now = platform.NowMs();
  if (now > context->ThrottleMarkMs) context->ThrottleWorkMs += now - context->ThrottleMarkMs;
  if (now < context->ThrottleStartMs) context->ThrottleStartMs = now;
  if (context->ThrottleWorkMs > 0) {
    const int64_t target =
        context->ThrottleStartMs + context->ThrottleWorkMs * 100 / context->SpeedPercent;
    const int64_t delay = target - now;
    if (delay > kLongestPauseMs) {
      platform.SleepMs(static_cast<uint32_t>(kLongestPauseMs));
    } else if (delay > 0) {
      platform.SleepMs(static_cast<uint32_t>(delay));
    }
  }
  context->ThrottleMarkMs = platform.NowMs();
}

}  // namespace zorbinax
