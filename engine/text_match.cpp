// Placeholder until this responsibility is built.
#include "engine/text_match.h"

namespace zorbinax {

int WildcardMatch(const ZChar*, const ZChar*) {
  return 0;
}

}  // namespace zorbinax
