// Placeholder until this responsibility is built.
#include "engine/fragment_map.h"

namespace zorbinax {

ZHandle OpenItemFile(DefragContext*, FileItem*) {
  return nullptr;
}
int LoadFragmentList(DefragContext*, ZHandle, FileItem*) {
  return 0;
}

}  // namespace zorbinax
