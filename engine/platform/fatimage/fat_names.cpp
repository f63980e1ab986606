// Windows-style name matching and FAT time and attribute conversion.
#include "engine/platform/fatimage/fat_names.h"

#include "base/host_time.h"

#include <ctime>
#include <string_view>
#include <vector>

#include "base/name_fold.h"
#include "base/win_constants.h"

namespace zorbinax {
namespace {

// Pattern tokens after Windows' translation of a FindFirstFile pattern.
enum Token : char16_t {
  kDosStar = 0xF001,  // "*" before a dot: any run up to the name's last dot
  kDosQm = 0xF002,    // "?" : one character, or nothing at a dot or the end
  kDosDot = 0xF003,   // "." before a wildcard or at the end: a dot, or nothing at the end
};

// Each unit is judged together with the one after it, 0 standing for the end of the pattern.
// "x*.txt" becomes x, kDosStar and a plain ".txt"; "a*.*" becomes a, kDosStar, kDosDot and "*",
// which still matches "abc" because kDosDot takes nothing at the end of the name.
std::u16string TranslatePattern(std::u16string_view pattern) {
  if (pattern == u"*.*") return u"*";
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == u'?') {
      out += kDosQm;
    } else if (c == u'*' && next == u'.') {
      out += kDosStar;
    } else if (c == u'.' && (next == u'?' || next == u'*' || next == 0)) {
      out += kDosDot;
    } else {
      out += c;
    }
  }
  return out;
}

// Tells whether the tokens from pi on match the whole rest of the name from ni on. Each recursive
// call moves pi or ni forward, so the recursion ends. memo keeps one answer per pair, -1 meaning
// not yet known, so that several stars in a pattern do not work out the same pair again and again.
bool MatchFrom(std::u16string_view p, size_t pi, std::u16string_view n, size_t ni,
               std::vector<std::vector<int8_t>>& memo) {
  // The reference stays valid through the recursive calls, since they write elements of memo but
  // never resize it.
  int8_t& known = memo[pi][ni];
  if (known >= 0) return known;
  bool result = false;
  if (pi == p.size()) {
    result = ni == n.size();
  } else {
    char16_t t = p[pi];
    bool atEnd = ni == n.size();
    switch (t) {
      case u'*':
        // The star either ends here or takes one character and stays the current token.
        result = MatchFrom(p, pi + 1, n, ni, memo) || (!atEnd && MatchFrom(p, pi, n, ni + 1, memo));
        break;
      case kDosStar: {
        // Earlier dots may be taken, the last one may not: for "x*.txt" and "x.a.txt" lastDot is
        // 3, so the star takes ".a" and leaves the dot at 3 to the literal. A name without a dot
        // can be taken whole.
        size_t lastDot = n.rfind(u'.');
        bool mayTake = !atEnd && (lastDot == std::u16string_view::npos || ni < lastDot);
        result =
            MatchFrom(p, pi + 1, n, ni, memo) || (mayTake && MatchFrom(p, pi, n, ni + 1, memo));
        break;
      }
      case kDosQm:
        if (atEnd || n[ni] == u'.') {
          result = MatchFrom(p, pi + 1, n, ni, memo);
        } else {
          result = MatchFrom(p, pi + 1, n, ni + 1, memo);
        }
        break;
      case kDosDot:
        if (atEnd) {
          result = MatchFrom(p, pi + 1, n, ni, memo);
        } else {
          result = n[ni] == u'.' && MatchFrom(p, pi + 1, n, ni + 1, memo);
        }
        break;
      default:
        result = !atEnd && UpcaseNameUnit(t) == UpcaseNameUnit(n[ni]) &&
                 MatchFrom(p, pi + 1, n, ni + 1, memo);
    }
  }
  known = result;
  return result;
}

// Short names are in the OEM code page; code page 850 is the one mkfs.fat, mtools and fsck.fat
// use by default.
constexpr char16_t kCodePage850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

char16_t OemCharacter(uint8_t byte) {
  return byte < 0x80 ? char16_t(byte) : kCodePage850High[byte - 0x80];
}

}  // namespace

bool NamesEqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpcaseNameUnit(a[i]) != UpcaseNameUnit(b[i])) return false;
  return true;
}

bool WindowsWildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  std::u16string p = TranslatePattern(pattern);
  // One row and one column more than the lengths, because pi and ni may both stand at the end.
  std::vector<std::vector<int8_t>> memo(p.size() + 1, std::vector<int8_t>(name.size() + 1, -1));
  return MatchFrom(p, 0, name, 0, memo);
}

std::u16string ShortEntryName(const uint8_t* entry) {
  constexpr uint8_t kLowerBase = 0x08, kLowerExtension = 0x10;
  auto part = [&](int from, int length, bool lower) {
    std::u16string text;
    for (int i = from; i < from + length; ++i) {
      uint8_t byte = entry[i];
      if (i == 0 && byte == 0x05) byte = 0xE5;  // 0x05 stands for a leading 0xE5
      char16_t c = OemCharacter(byte);
      // Only A to Z are lowered; capitals from the upper half of the code page keep their case.
      if (lower && c >= u'A' && c <= u'Z') c += 32;
      text += c;
    }
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return text;
  };
  // The two flags work apart: "README  TXT" with only 0x08 set in byte 12 gives "readme.TXT".
  std::u16string base = part(0, 8, entry[12] & kLowerBase);
  std::u16string extension = part(8, 3, entry[12] & kLowerExtension);
  return extension.empty() ? base : base + u"." + extension;
}

// The marks 0x00 and 0xE5 and the dot entries have to be sorted out before the call, as
// ReadChildren does: 0xE5 would pass here as a name byte, and a dot is forbidden.
bool IsValidShortName(const uint8_t* entry) {
  constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  if (entry[0] == ' ') return false;
  for (int i = 0; i < 11; ++i) {
    const uint8_t byte = entry[i];
    if (byte < 0x20 && !(i == 0 && byte == 0x05)) return false;
    if (byte == 0x7F || kForbidden.find(char(byte)) != std::string_view::npos) return false;
  }
  return true;
}

uint64_t FatTimeToFileTime(uint16_t date, uint16_t time, uint8_t hundredths) {
  if (date == 0) return 0;
  // Date 0x5A21 is day 1, month 1, year 1980 + 45 = 2025.
  int day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  // Seconds are stored in steps of two, so the field can hold 60 or 62, which the check below
  // refuses. The odd second comes from hundredths, which therefore runs to 199.
  int second = (time & 31) * 2, minute = (time >> 5) & 63, hour = time >> 11;
  if (day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || second > 59 ||
      hundredths > 199)
    return 0;
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  int64_t asIfUtc = UtcSecondsOf(fields);
  int64_t utc = asIfUtc - LocalUtcOffsetAt(int64_t(::time(nullptr)));
  // One hundredth is 100000 ticks of 100 ns, so 150 adds 1.5 seconds.
  int64_t ticks = utc * 10000000 + ZW_FILETIME_OF_1970 + int64_t(hundredths) * 100000;
  return ticks < 0 ? 0 : uint64_t(ticks);
}

uint32_t WindowsAttributes(uint8_t fatAttributes) {
  constexpr uint8_t kKept = ZW_FILE_ATTRIBUTE_READONLY | ZW_FILE_ATTRIBUTE_HIDDEN |
                            ZW_FILE_ATTRIBUTE_SYSTEM | ZW_FILE_ATTRIBUTE_DIRECTORY |
                            ZW_FILE_ATTRIBUTE_ARCHIVE;
  // The FAT bits sit where Windows has them, so masking is the whole conversion; an entry with
  // only the volume label bit ends up as NORMAL.
  uint32_t attributes = fatAttributes & kKept;
  return attributes ? attributes : ZW_FILE_ATTRIBUTE_NORMAL;
}

}  // namespace zorbinax
