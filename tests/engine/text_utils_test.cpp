#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/text_match.h"
#include "engine/utf.h"
#include "tests/engine/fake_platform.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

TEST(WildcardMatch, Table) {
  struct Case {
    const ZChar* text;
    const ZChar* mask;
    int match;
  };
  const Case cases[] = {
      {u"C:\\RECYCLER\\x.txt", u"?:\\RECYCLER\\*", 1},
      {u"D:\\recycler\\X.TXT", u"?:\\RECYCLER\\*", 1},
      {u"C:\\a\\b.ZIP", u"*.zip", 1},
      {u"C:\\a\\b.zip.txt", u"*.zip", 0},
      {u"C:\\Ä.txt", u"C:\\ä.txt", 0},  // only A to Z fold
      {u"", u"", 1},
      {u"", u"*", 1},
      {u"", u"***", 1},
      {u"", u"?", 0},
      {u"abc", u"", 0},
      {u"abc", u"a?c", 1},
      {u"ac", u"a?c", 0},
      {u"C:\\WINDOWS\\$NtUninstall$\\f", u"?:\\WINDOWS\\$*", 1},
      {u"a*b", u"a*b", 1},
      {u"abxbyb", u"*b*b", 1},
      {u"abxbyc", u"*b*b", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.mask), c.match)
        << ToUtf8(c.text) << " against " << ToUtf8(c.mask);
  }
  EXPECT_EQ(WildcardMatch(nullptr, u"*"), 0);
  EXPECT_EQ(WildcardMatch(u"x", nullptr), 0);
}

TEST(Stristr, FindsIgnoringAsciiCase) {
  const char text[] = "xABCx";
  EXPECT_EQ(stristr(text, "abc"), text + 1);
  EXPECT_EQ(stristr(text, ""), text);
  EXPECT_EQ(stristr("", ""), nullptr);
  EXPECT_EQ(stristr(text, "abd"), nullptr);
  EXPECT_EQ(stristr(text, "xabcxy"), nullptr);
  EXPECT_EQ(stristr(nullptr, "a"), nullptr);
  EXPECT_EQ(stristr(text, nullptr), nullptr);
  const ZChar wide[] = u"xABCx";
  EXPECT_EQ(stristrW(wide, u"abc"), wide + 1);
  EXPECT_EQ(stristrW(u"ÄBC", u"äbc"), nullptr);
  EXPECT_EQ(stristrW(nullptr, u"a"), nullptr);
}

TEST(SystemErrorStr, CodeInBracketsAndTrimmedText) {
  ScopedFakePlatform platform;
  platform.fake.errorTexts[2] = "The system cannot find the file specified. \t\r\n";
  char out[512];
  SystemErrorStr(2, out);
  EXPECT_STREQ(out, "[2] The system cannot find the file specified.");
  SystemErrorStr(4000000000u, out);
  EXPECT_STREQ(out, "[4000000000] ");
  platform.fake.errorTexts[5] = std::string(2000, 'x');
  SystemErrorStr(5, out);
  EXPECT_EQ(std::string(out).size(), 511u);
  EXPECT_EQ(std::string(out).substr(0, 5), "[5] x");
}

void FreeArray(ZChar** array) {
  for (ZChar** entry = array; entry != nullptr && *entry != nullptr; ++entry) free(*entry);
  free(array);
}

TEST(AddArrayString, GrowsANullTerminatedCopyList) {
  EXPECT_EQ(AddArrayString(nullptr, nullptr), nullptr);
  ZChar first[] = u"one";
  ZChar** array = AddArrayString(nullptr, first);
  array = AddArrayString(array, u"two");
  EXPECT_EQ(AddArrayString(array, nullptr), array);
  array = AddArrayString(array, u"three");
  ASSERT_NE(array, nullptr);
  EXPECT_NE(array[0], first);  // a copy, not the caller's string
  EXPECT_EQ(ZString(array[0]), u"one");
  EXPECT_EQ(ZString(array[1]), u"two");
  EXPECT_EQ(ZString(array[2]), u"three");
  EXPECT_EQ(array[3], nullptr);
  FreeArray(array);
}

}  // namespace
}  // namespace zorbinax::testing
