// Names, wildcards, times and attributes of FAT directory entries, as Windows presents them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorbinax {

// Case-insensitive comparison with the fold of name_fold.h.
bool NamesEqualIgnoringCase(std::u16string_view a, std::u16string_view b);

// Windows' FindFirstFile matching of one name against a pattern: case-insensitive, "*" any run,
// "?" one character, "*.*" everything, a "?" before a dot or the end also matches nothing,
// "*." a name without extension, and "x*.txt" a name whose last extension matches.
bool WindowsWildcardMatch(std::u16string_view pattern, std::u16string_view name);

// The 8.3 name of a short entry as Windows shows it: base and extension joined by a dot, the
// NT lower-case flags applied, bytes above 0x7F read in code page 850.
std::u16string ShortEntryName(const uint8_t* entry);

// Whether the 11 name bytes of a short entry (not "." or "..") are a name a FAT file system
// writes: no control character (a leading 0x05 stands for 0xE5), no leading space, none of
// " * + , . / : ; < = > ? [ \ ] |. Bytes of a sector that is no directory rarely pass.
bool IsValidShortName(const uint8_t* entry);

// FAT stamps (local time) to FILETIME (UTC, 100 ns since 1601). As Windows does it, the local
// time is converted with the zone's current offset from UTC, not the one of the stamp's date.
// 0 for an empty or invalid date.
uint64_t FatTimeToFileTime(uint16_t date, uint16_t time, uint8_t hundredths);

// FAT attribute byte to the Windows attribute bits; FILE_ATTRIBUTE_NORMAL when none is set.
uint32_t WindowsAttributes(uint8_t fatAttributes);

}  // namespace zorbinax
