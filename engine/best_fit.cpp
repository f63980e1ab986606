// Placeholder until this responsibility is built.
#include "engine/best_fit.h"

namespace zorbinax {

FileItem* FindBestFit(DefragContext*, uint64_t, uint64_t, int, int, int, FileItem*, int64_t, int) {
  return nullptr;
}

}  // namespace zorbinax
