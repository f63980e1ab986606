#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "base/message_format.h"
#include "zorbinax/records.h"

namespace zorbinax {
namespace {

TEST(MessageFormat, MicrosoftDialectSizes) {
  const ZChar wide[] = u"C:\\Größe";
  EXPECT_EQ(RenderMessageF("'%S' at '%s'", wide, "mnt"), "'C:\\Größe' at 'mnt'");
  EXPECT_EQ(RenderMessageF("%I64d %I64u %I64x", INT64_MIN, UINT64_MAX, uint64_t{0xABCDEF0123}),
            "-9223372036854775808 18446744073709551615 abcdef0123");
  // l is 32 bits in this dialect: the following argument must still be read correctly.
  EXPECT_EQ(RenderMessageF("%lu|%ld|%u|%d|%x|%s", uint32_t{4000000000u}, int32_t{-5}, uint32_t{7},
                           int32_t{-8}, uint32_t{255}, "end"),
            "4000000000|-5|7|-8|ff|end");
  EXPECT_EQ(RenderMessageF("Zone[%u] = %I64d", 2u, int64_t{123456789012}),
            "Zone[2] = 123456789012");
}

TEST(MessageFormat, FlagsWidthsAndPrecision) {
  struct Case {
    std::string rendered, expected;
  };
  const Case cases[] = {
      {RenderMessageF("%.2f|%5.1f|%-6.3f|", 3.14159, 2.25, 1.0), "3.14|  2.2|1.000 |"},
      {RenderMessageF("[%-10s][%10s][%.3s]", "left", "right", "truncate"),
       "[left      ][     right][tru]"},
      {RenderMessageF("[%6S][%-4S][%.2S]", u"wide", u"é", u"abc"), "[  wide][é   ][ab]"},
      {RenderMessageF("%05d|%+d|%-5u|%08I64x", 42, 7, 3u, uint64_t{255}),
       "00042|+7|3    |000000ff"},
      {RenderMessageF("%*d|%-*s|%.*s", 4, 9, 3, "a", 2, "xyz"), "   9|a  |xy"},
      {RenderMessageF("%c%c %% 100%%", 'o', 'k'), "ok % 100%"},
      // A precision never splits a character: not a surrogate pair, not a UTF-8 sequence.
      {RenderMessageF("[%.1S][%.2S][%.1s]", u"\U0001F600", u"\U0001F600", "\xC3\xA9"),
       "[][\xF0\x9F\x98\x80][]"},
      // A caller's format cannot make one message huge: widths and precisions stop at 4096
      // (4096 + "|" + "1." and 4096 digits).
      {std::to_string(RenderMessageF("%99999d|%.99999f", 1, 1.0).size()), "8195"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

TEST(MessageFormat, NullsAndUnknownConversions) {
  EXPECT_EQ(RenderMessageF(nullptr), "");
  EXPECT_EQ(RenderMessageF("%S and %s", static_cast<const ZChar*>(nullptr),
                           static_cast<const char*>(nullptr)),
            "(null) and (null)");
  // %n never writes anything and, like other unknown conversions, reads no argument.
  EXPECT_EQ(RenderMessageF("a%nb%yc%d", 5), "a%nb%yc5");
  EXPECT_EQ(RenderMessageF("trailing %"), "trailing %");
}

TEST(MessageFormat, PlaceholderKinds) {
  EXPECT_EQ(PlaceholderKinds("Could not open '%S': %s"), "Ss");
  EXPECT_EQ(PlaceholderKinds("MftExcludes[%u].Start=%I64d, MftExcludes[%u].End=%I64d"), "iqiq");
  EXPECT_EQ(PlaceholderKinds("%-10ls %hs %5.2f %p %% %*d %c"), "Ssfpiii");
  // Signedness and flags do not change what is read.
  EXPECT_EQ(PlaceholderKinds("%I64u %+08I64x"), PlaceholderKinds("%I64d %I64d"));
  EXPECT_EQ(PlaceholderKinds("Finished."), "");
  EXPECT_EQ(PlaceholderKinds("%d%n %Z trailing %"), "i???");
  EXPECT_EQ(PlaceholderKinds(nullptr), "");
}

}  // namespace
}  // namespace zorbinax
