// Placeholder until this responsibility is built.
#include "engine/defragment.h"

namespace zorbinax {

void Fixup(DefragContext*) {}
void Defragment(DefragContext*) {}

}  // namespace zorbinax
