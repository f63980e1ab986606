// The process-wide boot-layout list read from <windir>\Prefetch\Layout.ini.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Rebuilds the list; false when the file could not be opened (the list is then empty).
bool ReadBootLayout();
// True when the folded path is on the list.
bool IsInBootLayout(const ZChar* path);

}  // namespace zorbinax
