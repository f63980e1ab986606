// Upper-casing, wildcard matching and path splitting for the simulated file systems.
#include "engine/platform/sim/sim_names.h"

#include <algorithm>

#include "base/name_fold.h"

namespace zorbinax {

std::u16string SimUpcase(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& unit : upper) unit = UpcaseNameUnit(unit);
  return upper;
}

// Folding happens one unit at a time during the scan, so no upper-cased copy is built. "foo"
// against "FOOBAR" agrees over the common 3 units, and the shorter name then sorts first (-1).
int SimCompareUpcased(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t upperA = UpcaseNameUnit(a[i]);
    const char16_t upperB = UpcaseNameUnit(b[i]);
    if (upperA != upperB) return upperA < upperB ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SimMatchesEverything(std::u16string_view pattern) {
  return pattern == u"*" || pattern == u"*.*";
}

bool SimHasWildcards(std::u16string_view pattern) {
  return pattern.find_first_of(u"*?") != std::u16string_view::npos;
}

bool SimMatchPattern(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*") pattern = u"*";
  // Greedy matching with one backtrack point: the last star seen.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  // Each star first matches nothing; on a later mismatch it takes one more unit and matching
  // resumes behind it. For "ABAC" and "*AC", the A at 0 matches but B fails against C, so the star
  // grows to "A", then "AB", and "AC" fits the rest. Only the last star needs remembering, because
  // an earlier one taking more units could not help.
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// The parts are views into the caller's text, which must outlive them. "a\\b" with a doubled
// backslash gives "a", "" and "b"; a lone backslash gives no parts, like the empty path.
std::vector<std::u16string_view> SimSplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  if (path.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find(u'\\', start);
    if (slash == std::u16string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace zorbinax
