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

// The plain characters of a mask that is one "*" and then plain characters ("*.zip"), perhaps
// with one more "*" at the end ("*\BOOTWIZ\*"): such masks match exactly the texts that end
// with (or contain) those characters, the common case, answered without trying every position
// with the general match.
bool IsStarThenLiteral(const ZChar* mask, size_t* literalLength, bool* trailingStar) {
  if (mask[0] != u'*') return false;
  size_t length = 0;
  for (const ZChar* c = mask + 1; *c != 0; ++c, ++length) {
    if (*c == u'?') return false;
    if (*c == u'*') {
      if (c[1] != 0 || length == 0) return false;
      *trailingStar = true;
      break;
    }
  }
  *literalLength = length;
  return true;
}

bool EqualsFolded(const ZChar* text, const ZChar* literal, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (FoldAsciiLetter(text[i]) != FoldAsciiLetter(literal[i])) return false;
  }
  return true;
}

int MatchStarThenLiteral(const ZChar* text, size_t textLength, const ZChar* literal, size_t length,
                         bool trailingStar) {
  if (textLength < length) return 0;
  if (!trailingStar) return EqualsFolded(text + (textLength - length), literal, length) ? 1 : 0;
  for (size_t at = 0; at + length <= textLength; ++at) {
    if (EqualsFolded(text + at, literal, length)) return 1;
  }
  return 0;
}

}  // namespace

int WildcardMatch(const ZChar* text, const ZChar* mask) {
  if (text == nullptr) return 0;
  size_t textLength = 0;
  while (text[textLength] != 0) ++textLength;
  return WildcardMatch(text, textLength, mask);
}

int WildcardMatch(const ZChar* text, size_t textLength, const ZChar* mask) {
  if (text == nullptr || mask == nullptr) return 0;
  if (mask[0] == u'*' && mask[1] == 0) return 1;
  size_t literalLength = 0;
  bool trailingStar = false;
  if (IsStarThenLiteral(mask, &literalLength, &trailingStar)) {
    return MatchStarThenLiteral(text, textLength, mask + 1, literalLength, trailingStar);
  }
  return MatchFrom(text, mask);
}

}  // namespace zorbinax
