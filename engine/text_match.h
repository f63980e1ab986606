// The engine's wildcard matcher for exclude masks, space-hog masks and fixed path patterns, and
// the letter-case rule it shares with the case-insensitive searches.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Only A to Z fold, so masks and searches behave the same whatever the locale of the machine.
template <typename Char>
constexpr Char FoldAsciiLetter(Char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<Char>(c - 'A' + 'a');
  return c;
}

// 1 when text matches mask ("?" one character, "*" any run; A to Z folded), else 0.
int WildcardMatch(const ZChar* text, const ZChar* mask);

}  // namespace zorbinax
