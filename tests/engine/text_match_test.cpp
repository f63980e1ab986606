/*
 * Checks WildcardMatch against a table of texts, masks and exact results, then with null
 * arguments. The rows cover case folding, a star that matches nothing, a question mark that needs
 * exactly one character, and masks where the first possible match for a star is not the right one.
 */
#include <gtest/gtest.h>

#include "base/utf.h"
#include "engine/text_match.h"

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
      {u".ZIP", u"*.zip", 1},
      {u"zip", u"*.zip", 0},
      {u"C:\\x\\SAFEBOOT.FS", u"*\\safeboot.fs", 1},
      {u"C:\\a\\bootwiz\\f", u"*\\BOOTWIZ\\*", 1},
      {u"C:\\a\\bootwiz\\", u"*\\BOOTWIZ\\*", 1},
      {u"C:\\a\\bootwizard\\f", u"*\\BOOTWIZ\\*", 0},
      {u"ab", u"*b*", 1},
      {u"ab", u"*c*", 0},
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
  // In "abxbyb" against "*b*b" the last b of the mask must land on the end of the text, not on the
  // b in the middle.
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.mask), c.match)
        << ToUtf8(c.text) << " against " << ToUtf8(c.mask);
  }
  // Null on either side is no match, even for a mask that accepts the empty text.
  EXPECT_EQ(WildcardMatch(nullptr, u"*"), 0);
  EXPECT_EQ(WildcardMatch(u"x", nullptr), 0);
}

}  // namespace
}  // namespace zorbinax::testing
