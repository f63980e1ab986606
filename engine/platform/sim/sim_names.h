// Name handling of the simulated file systems: upper-casing for case-insensitive compares,
// Windows wildcard patterns and splitting volume-relative paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

// The upper-case form names are compared by (see name_fold.h).
std::u16string SimUpcase(std::u16string_view text);
// Compares the upper-cased forms of two names unit by unit (a prefix first): <0, 0 or >0.
int SimCompareUpcased(std::u16string_view a, std::u16string_view b);
// True for the patterns that match every name ("*" and "*.*").
bool SimMatchesEverything(std::u16string_view pattern);

bool SimHasWildcards(std::u16string_view pattern);
// Matches an upper-cased name against an upper-cased pattern: "?" one unit, "*" any run;
// "*.*" matches everything, as on Windows.
bool SimMatchPattern(std::u16string_view upperName, std::u16string_view upperPattern);

// The parts of a volume-relative path (a leading backslash is tolerated); empty for the root.
// An empty part (a doubled or trailing backslash) is kept so that callers can refuse it.
std::vector<std::u16string_view> SimSplitPath(std::u16string_view path);

}  // namespace zorbinax
