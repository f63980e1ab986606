// Short names and stamps decoded as Windows shows them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "engine/platform/fatimage/fat_names.h"

namespace zorbinax {
namespace {

TEST(FatShortNames, DecodeLikeWindows) {
  struct Case {
    const char* raw;  // 11 bytes of the name field
    uint8_t caseFlags;
    std::u16string shown;
  };
  const Case cases[] = {
      {"README  TXT", 0x00, u"README.TXT"},
      {"README  TXT", 0x08, u"readme.TXT"},
      {"README  TXT", 0x18, u"readme.txt"},
      {"NOEXT      ", 0x00, u"NOEXT"},
      {"\x05"
       "ABC    DAT",
       0x00, u"\u00D5ABC.DAT"},  // 0x05 stands for 0xE5 (code page 850: Õ)
      {"\x9A"
       "NICOD~1   ",
       0x00, u"\u00DCNICOD~1"},  // 0x9A is Ü in code page 850
  };
  for (const Case& c : cases) {
    uint8_t entry[32] = {};
    std::memcpy(entry, c.raw, 11);
    entry[12] = c.caseFlags;
    EXPECT_EQ(ShortEntryName(entry), c.shown) << c.raw;
  }
}

TEST(FatNames, CompareWithTheWindowsUpperCaseFold) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  } cases[] = {
      {u"readme.txt", u"README.TXT", true},
      {u"\u00FFber.txt", u"\u0178BER.TXT", true},  // ÿ folds to Ÿ, outside Latin-1
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true},  // é / É
      {u"\u00F7", u"\u00D7", false},               // ÷ is no letter and stays
      {u"\u03C2", u"\u03A3", false},               // final sigma keeps its own form
      {u"a.txt", u"ab.txt", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(NamesEqualIgnoringCase(cases[i].a, cases[i].b), cases[i].equal) << "row " << i;
  }
}

TEST(FatStamps, ConvertWithTheZonesCurrentOffset) {
  setenv("TZ", "UTC", 1);
  tzset();
  const uint16_t date = uint16_t((2020 - 1980) << 9 | 6 << 5 | 15);  // 2020-06-15
  const uint16_t time = uint16_t(13 << 11 | 45 << 5 | 15);           // 13:45:30
  const uint64_t base = (uint64_t(1592228730) + 11644473600ull) * 10000000ull;
  EXPECT_EQ(FatTimeToFileTime(date, time, 0), base);
  EXPECT_EQ(FatTimeToFileTime(date, time, 199), base + 19900000ull);  // 1.99 s later
  EXPECT_EQ(FatTimeToFileTime(0, time, 0), 0u);
  EXPECT_EQ(FatTimeToFileTime(uint16_t(date & ~0x1E0), time, 0), 0u) << "month 0";
  EXPECT_EQ(FatTimeToFileTime(date, uint16_t(24 << 11), 0), 0u) << "hour 24";
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace zorbinax
