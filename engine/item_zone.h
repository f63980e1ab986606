// The zone in which the strategies place an item (directories 0, space hogs 2, all others 1),
// and the best-fit search's own rule.
#pragma once

#include "zorbinax/records.h"

namespace zorbinax {

inline int ItemZone(const FileItem* item) {
  if (item->IsDirectory) return 0;
  if (item->IsSpaceHog) return 2;
  return 1;
}

// The best-fit search's zone rule: boot-layout files travel with the directories.
inline int BestFitZone(const FileItem* item) {
  if (item->IsDirectory) return 0;
  if (item->IsSpaceHog) return 2;
  if (item->InBootLayout) return 0;
  return 1;
}

}  // namespace zorbinax
