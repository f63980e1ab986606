// Splits an option string into words by the Windows command-line rules, so a stored option
// string means the same as it would on a Windows command line. The first word follows the
// simpler program-name rule but is an ordinary word here (an option or a path).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

// Words are separated by blanks and tabs; a stretch in double quotes belongs to one word and
// loses its quotes; 2n backslashes before a quote give n backslashes and a quote that quotes,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal. The first word
// runs to the next quote when it starts with one, else to the first blank or tab, with
// backslashes not special; it is empty when the text starts with a blank. An empty text has
// no words.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);

}  // namespace zorbinax
