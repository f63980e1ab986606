// Status statistics: recounts free space, gaps and items, then announces the phase.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void PublishStatus(DefragContext* context, int32_t phase, int32_t zone);

}  // namespace zorbinax
