// Fast optimize (fill gaps with best-fitting items) and move up (towards the volume end).
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void FastOptimize(DefragContext* context);
void MoveUp(DefragContext* context);

}  // namespace zorbinax
