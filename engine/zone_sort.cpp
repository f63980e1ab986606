// Placeholder until this responsibility is built.
#include "engine/zone_sort.h"

namespace zorbinax {

int CompareForSort(int, const FileItem*, const FileItem*) {
  return 0;
}
void SortZones(DefragContext*, int) {}

}  // namespace zorbinax
