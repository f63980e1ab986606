// Fixup (items out of place) and Defragment (fragmented items).
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void Fixup(DefragContext* context);
void Defragment(DefragContext* context);

}  // namespace zorbinax
