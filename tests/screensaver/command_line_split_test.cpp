// The Windows command-line splitting rules on option strings.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "screensaver/command_line_split.h"

namespace zorbinax {
namespace {

TEST(CommandLineSplitTest, Rules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> words;
  };
  // The first word has rules of its own: a blank at the start gives an empty word, a backslash
  // before its closing quote stays plain text, and that quote ends the word. In later words two
  // backslashes before a quote become one and the quote still groups, while three give a backslash
  // and a literal quote.
  const Case cases[] = {
      {u"", {}},
      {u"C: D:", {u"C:", u"D:"}},
      {u" -a 3", {u"", u"-a", u"3"}},
      {u"-a\t 3  ", {u"-a", u"3"}},
      {u"\"C:\\Program Files\\\" -a 3", {u"C:\\Program Files\\", u"-a", u"3"}},
      {u"\"abc\"def g", {u"abc", u"def", u"g"}},
      {u"\"open", {u"open"}},
      {u"-l \"\" x", {u"-l", u"", u"x"}},
      {u"-e \"a b\" c", {u"-e", u"a b", u"c"}},
      {u"x a\\\\\"b c\"", {u"x", u"a\\b c"}},
      {u"x a\\\\\\\"b", {u"x", u"a\\\"b"}},
      {u"x a\\b\\\\c\\", {u"x", u"a\\b\\\\c\\"}},
      {u"x \"a\"b\"c d\"", {u"x", u"abc d"}},
      {u"x \"a b", {u"x", u"a b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << ToUtf8(c.line);
  }
}

}  // namespace
}  // namespace zorbinax
