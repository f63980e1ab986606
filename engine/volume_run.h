// Volume selection and the per-volume run.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void ProcessDrive(DefragContext* context, const ZChar* mountPoint, int32_t action);
void ProcessVolume(DefragContext* context, const ZChar* path, int32_t action);

}  // namespace zorbinax
