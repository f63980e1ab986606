// Speed throttle: pauses so that work takes SpeedPercent of the elapsed time. The state is the
// three Throttle fields of the DefragContext, which the volume step sets when a volume begins.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Sleeps until the work since the volume began is SpeedPercent of the elapsed time, for at most
// 30 seconds per call; SpeedPercent outside 1 to 99 returns at once. Only the run's thread calls
// it.
void ThrottlePause(DefragContext* context);

}  // namespace zorbinax
