// Pieces of run control that other code and tests use: the engine-owned space-hog list of a
// run and the release of a null-terminated string list built with AddArrayString.
#pragma once

#include "zorbinax/records.h"

namespace zorbinax {

// The caller's space-hog masks (copied) followed by the 39 built-in ones, unless an entry is
// "DisableDefaults" in any letter case; null when nothing was appended.
ZChar** BuildSpaceHogMasks(ZChar** spaceHogArgs);

// Frees every string of the list, then the list; null does nothing.
void FreeStringArray(ZChar** array);

}  // namespace zorbinax
