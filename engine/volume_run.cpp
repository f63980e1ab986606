// Placeholder until this responsibility is built.
#include "engine/volume_run.h"

namespace zorbinax {

void ProcessDrive(DefragContext*, const ZChar*, int32_t) {}
void ProcessVolume(DefragContext*, const ZChar*, int32_t) {}

}  // namespace zorbinax
