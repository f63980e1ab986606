// Speed throttle: pauses so that work takes SpeedPercent of the elapsed time.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void ThrottlePause(DefragContext* context);

}  // namespace zorbinax
