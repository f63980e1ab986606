// Placeholder until this responsibility is built.
#include "engine/mover.h"

namespace zorbinax {

int RelocateItem(DefragContext*, FileItem*, uint64_t, uint64_t, uint64_t, int) {
  return 0;
}
int MoveRangeWithFallback(DefragContext*, FileItem*, ZHandle, uint64_t, uint64_t, uint64_t, int) {
  return 0;
}
int MoveRange(DefragContext*, ZHandle, FileItem*, uint64_t, uint64_t, uint64_t, int) {
  return 0;
}
uint32_t MoveRangeAtOnce(DefragContext*, ZHandle, FileItem*, uint64_t, uint64_t, uint64_t) {
  return 1;
}
uint32_t MoveRangeByFragment(DefragContext*, ZHandle, FileItem*, uint64_t, uint64_t, uint64_t) {
  return 1;
}

}  // namespace zorbinax
