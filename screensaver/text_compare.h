// Case-insensitive comparisons of UTF-16 texts as the front end needs them for file names and
// setting values. Only A to Z are folded, the way the engine's own matcher folds.
#pragma once

#include <string_view>

namespace zorbinax {

bool EqualsIgnoreCase(std::u16string_view left, std::u16string_view right);

// True when left sorts before right with A to Z folded (the order of sorted lists).
bool LessIgnoreCase(std::u16string_view left, std::u16string_view right);

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix);

// Position of the first occurrence of pattern in text, or npos.
size_t FindIgnoreCase(std::u16string_view text, std::u16string_view pattern);

}  // namespace zorbinax
