// The engine's wildcard matcher for exclude masks, space-hog masks and fixed path patterns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/letter_fold.h"
#include "zorbinax/records.h"

namespace zorbinax {

// 1 when text matches mask ("?" one character, "*" any run; A to Z folded), else 0.
int WildcardMatch(const ZChar* text, const ZChar* mask);
// The same, for a text of textLength characters (a path tried against many masks is measured
// once). REQUIRES: text[textLength] == 0.
int WildcardMatch(const ZChar* text, size_t textLength, const ZChar* mask);

}  // namespace zorbinax
