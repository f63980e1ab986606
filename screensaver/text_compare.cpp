// ASCII case folding for UTF-16 texts.
#include "screensaver/text_compare.h"

#include <algorithm>

#include "base/letter_fold.h"

namespace zorbinax {
namespace {

bool SameIgnoringCase(char16_t left, char16_t right) {
  return FoldAsciiLetter(left) == FoldAsciiLetter(right);
}

}  // namespace

bool EqualsIgnoreCase(std::u16string_view left, std::u16string_view right) {
  // The sizes must be compared first: std::equal reads as many units from right as left has, and
  // would run past a shorter right.
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), SameIgnoringCase);
}

bool LessIgnoreCase(std::u16string_view left, std::u16string_view right) {
  // When one text is the start of the other, the shorter sorts first: "ab" comes before "ABC".
  return std::lexicographical_compare(
      left.begin(), left.end(), right.begin(), right.end(),
      [](char16_t a, char16_t b) { return FoldAsciiLetter(a) < FoldAsciiLetter(b); });
}

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

size_t FindIgnoreCase(std::u16string_view text, std::u16string_view pattern) {
  const auto found =
      std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), SameIgnoringCase);
  // An empty pattern is found at 0 even in an empty text, where begin and end coincide and the
  // iterator alone would look like a miss.
  if (found == text.end() && !pattern.empty()) return std::u16string_view::npos;
  return static_cast<size_t>(found - text.begin());
}

}  // namespace zorbinax
