// Placeholder until this responsibility is built.
#include "engine/throttle.h"

namespace zorbinax {

void ThrottlePause(DefragContext*) {}

}  // namespace zorbinax
