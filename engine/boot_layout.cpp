// Placeholder until this responsibility is built.
#include "engine/boot_layout.h"

namespace zorbinax {

bool ReadBootLayout() {
  return false;
}
bool IsInBootLayout(const ZChar*) {
  return false;
}

}  // namespace zorbinax
