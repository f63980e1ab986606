// The letter-case rule of masks and case-insensitive searches: only A to Z fold, so matching
// behaves the same whatever the locale of the machine.
#pragma once

namespace zorbinax {

template <typename Char>
constexpr Char FoldAsciiLetter(Char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<Char>(c - 'A' + 'a');
  return c;
}

}  // namespace zorbinax
