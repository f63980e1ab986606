// Wildcard matching of paths against masks: "?" one character, "*" any run, A to Z folded.
#include "engine/text_match.h"

#include <cstddef>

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

// A mask of one "*" and then plain characters ("*.zip") matches exactly the texts that end with
// those characters: the common case, answered without trying every position.
bool IsStarThenLiteral(const ZChar* mask, size_t* literalLength) {
  if (mask[0] != u'*') return false;
  size_t length = 0;
  for (const ZChar* c = mask + 1; *c != 0; ++c, ++length) {
    if (*c == u'*' || *c == u'?') return false;
  }
  *literalLength = length;
  return true;
}

int EndsWithFolded(const ZChar* text, const ZChar* literal, size_t literalLength) {
  size_t textLength = 0;
  while (text[textLength] != 0) ++textLength;
  if (textLength < literalLength) return 0;
  const ZChar* tail = text + (textLength - literalLength);
  for (size_t i = 0; i < literalLength; ++i) {
    if (FoldAsciiLetter(tail[i]) != FoldAsciiLetter(literal[i])) return 0;
  }
  return 1;
}

}  // namespace

int WildcardMatch(const ZChar* text, const ZChar* mask) {
  if (text == nullptr || mask == nullptr) return 0;
  if (mask[0] == u'*' && mask[1] == 0) return 1;
  size_t literalLength = 0;
  if (IsStarThenLiteral(mask, &literalLength)) return EndsWithFolded(text, mask + 1, literalLength);
  return MatchFrom(text, mask);
}

}  // namespace zorbinax
