// Placeholder until this responsibility is built.
#include "engine/statistics.h"

namespace zorbinax {

void PublishStatus(DefragContext*, int32_t, int32_t) {}

}  // namespace zorbinax
