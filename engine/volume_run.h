// Volume selection and the per-volume run. ProcessDrive decides whether a drive or mount point
// is processed at all (fixed, writable, mounted) and recurses, depth first, into the volumes
// mounted below it; ProcessVolume opens one volume, paints, analyses, runs the phases of the
// Action, reports the final status and releases everything it obtained.
//
// Action values: 0 analyse only; 1 fixup and defragment; 2 and 3 the same then fast optimize;
// 4 forced fill; 5 move up; 6 to 10 zone sort by SortKey Action - 6; any other analyse only.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// REQUIRES: mountPoint ends in a backslash (C:\ or C:\mnt\).
void ProcessDrive(DefragContext* context, const ZChar* mountPoint, int32_t action);

// Every opened volume ends with PublishStatus phase 7, also after a stop, and is released.
// REQUIRES: path outlives the call (it becomes TargetPath).
void ProcessVolume(DefragContext* context, const ZChar* path, int32_t action);

}  // namespace zorbinax
