// Pieces of run control that other code and tests use: the engine-owned space-hog list of a
// run and the release of a null-terminated string list built with AddArrayString. The exports
// RunZorbinax and StopZorbinax are declared in zorbinax/zorbinax.h; their contract:
//
// Thread safety: RunZorbinax and every callback run in the caller's thread; StopZorbinax may be
// called from any thread. RunState and RedrawRequest are the only data shared across threads
// and are touched only atomically. Runs within one process must not overlap (the boot-layout
// list and the run's platform are process-wide).
//
// RunState invariants:
//  1. RunZorbinax stores 0 before anything else, so a stop request must come after it started.
//  2. StopZorbinax moves 0 to 1 and never changes any other value.
//  3. Only RunZorbinax stores 2, as the very last thing it does, with release ordering: once a
//     waiting StopZorbinax returns because it read 2, the run has freed everything.
//
// RunZorbinax: REQUIRES: the masks, the RunState and RedrawRequest integers and the message
//              table outlive the call; a caller's table has all 57 entries.
// StopZorbinax: null does nothing; a negative time-out does not wait, 0 waits until the run
//               has stopped, T waits for at most T/100 + 1 sleeps of 100 ms.
#pragma once

#include "zorbinax/records.h"

namespace zorbinax {

// The caller's space-hog masks (copied) followed by the 39 built-in ones, unless an entry is
// "DisableDefaults" in any letter case; null when nothing was appended.
ZChar** BuildSpaceHogMasks(ZChar** spaceHogArgs);

// Frees every string of the list, then the list; null does nothing.
void FreeStringArray(ZChar** array);

}  // namespace zorbinax
