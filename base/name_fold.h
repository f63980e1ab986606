// The upper-case fold Windows applies to file names on NTFS and FAT alike, so that every backend
// compares names the same way. It covers ASCII, Latin-1 (with U+00FF to U+0178), Greek and
// Cyrillic letters; other units compare as they are.
#pragma once

namespace zorbinax {

constexpr char16_t UpcaseNameUnit(char16_t unit) {
  if (unit >= u'a' && unit <= u'z') return unit - 32;
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return unit - 32;
  if (unit == 0xFF) return 0x178;
  if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) return unit - 32;
  if (unit >= 0x430 && unit <= 0x44F) return unit - 32;
  if (unit >= 0x450 && unit <= 0x45F) return unit - 80;
  return unit;
}

}  // namespace zorbinax
