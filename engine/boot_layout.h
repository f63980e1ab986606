// The process-wide boot-layout list read from <windir>\Prefetch\Layout.ini.
//
// Thread safety: none. The list is shared by the whole process and rebuilt by every run, so runs
// within one process must not overlap (the callers run one at a time).
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Rebuilds the list; false when the file could not be opened (the list is then empty).
bool ReadBootLayout();
// True when the folded path is on the list.
bool IsInBootLayout(const ZChar* path);

}  // namespace zorbinax
