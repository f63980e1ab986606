/*
 * Tests three text helpers: the search that ignores ASCII case, the formatting of a system error
 * and the growing string list. The error tests take their texts from a fake platform, so the
 * results do not depend on the machine they run on.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"
#include "engine/run_control.h"
#include "tests/engine/fake_platform.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

TEST(Stristr, FindsIgnoringAsciiCase) {
  const char text[] = "xABCx";
  EXPECT_EQ(stristr(text, "abc"), text + 1);
  EXPECT_EQ(stristr(text, ""), text);
  // An empty pattern is found at the start of a text, but not in an empty text.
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
  // The code is above 2147483647, so printing it as signed would show a negative number. With no
  // text known, the bracket and its space remain.
  SystemErrorStr(4000000000u, out);
  EXPECT_STREQ(out, "[4000000000] ");
  platform.fake.errorTexts[5] = std::string(2000, 'x');
  SystemErrorStr(5, out);
  // The 512-byte buffer holds 511 characters and the terminator.
  EXPECT_EQ(std::string(out).size(), 511u);
  EXPECT_EQ(std::string(out).substr(0, 5), "[5] x");
  // A long text in two-byte characters is cut before a whole character, never inside one.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  platform.fake.errorTexts[6] = accents;
  SystemErrorStr(6, out);
  // After the 4 bytes of "[6] " there is room for 507, an odd number, so 253 two-byte characters
  // (506 bytes) fit and one byte stays unused.
  EXPECT_EQ(std::string(out), "[6] " + accents.substr(0, 506));
}

TEST(AddArrayString, GrowsANullTerminatedCopyList) {
  EXPECT_EQ(AddArrayString(nullptr, nullptr), nullptr);
  ZChar first[] = u"one";
  // Growing the list may move it, so the result replaces the old pointer on each call.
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
  FreeStringArray(array);
}

}  // namespace
}  // namespace zorbinax::testing
