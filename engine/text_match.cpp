// Wildcard matching of paths against masks: "?" one character, "*" any run, A to Z folded.
#include "engine/text_match.h"

namespace zorbinax {
namespace {

int MatchFrom(const ZChar* text, const ZChar* mask) {
  while (*text != 0 && *mask != 0) {
    if (FoldAsciiLetter(*text) == FoldAsciiLetter(*mask) || *mask == u'?') {
      ++text;
      ++mask;
      continue;
    }
    if (*mask != u'*') return 0;
    ++mask;
    if (*mask == 0) return 1;
    for (; *text != 0; ++text) {
      if (MatchFrom(text, mask) == 1) return 1;
    }
    return 0;
  }
  while (*mask == u'*') ++mask;
  return (*text == 0 && *mask == 0) ? 1 : 0;
}

}  // namespace

int WildcardMatch(const ZChar* text, const ZChar* mask) {
  if (text == nullptr || mask == nullptr) return 0;
  if (mask[0] == u'*' && mask[1] == 0) return 1;
  return MatchFrom(text, mask);
}

}  // namespace zorbinax
