// Folding, prefix tests and name patterns for the machine's routing and synthesized entries.
#include "engine/platform/machine/windows_paths.h"

#include "base/letter_fold.h"

namespace zorbinax {
namespace {

// Plain characters and ? each use up one character of the name; a * tries every possible rest of
// the name by recursion. For "a.txt" and "*.txt", skip 0 fails on "a" against ".", and skip 1
// leaves ".txt", which matches.
bool MatchFrom(ZStringView name, ZStringView pattern) {
  while (!pattern.empty()) {
    if (pattern.front() == u'*') {
      pattern.remove_prefix(1);
      // The bound includes name.size() so that * can take the whole name: a final * matches only
      // through that empty rest.
      for (size_t skip = 0; skip <= name.size(); ++skip) {
        if (MatchFrom(name.substr(skip), pattern)) return true;
      }
      return false;
    }
    if (name.empty()) return false;
    if (pattern.front() != u'?' &&
        FoldAsciiLetter(pattern.front()) != FoldAsciiLetter(name.front())) {
      return false;
    }
    name.remove_prefix(1);
    pattern.remove_prefix(1);
  }
  // Characters left over mean no match: "abc" fails against "ab".
  return name.empty();
}

}  // namespace

ZString FoldPath(ZStringView path) {
  ZString folded(path);
  for (char16_t& c : folded) c = FoldAsciiLetter(c);
  return folded;
}

bool EqualsFolded(ZStringView a, ZStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) return false;
  }
  return true;
}

bool StartsWithFolded(ZStringView text, ZStringView prefix) {
  // The size test comes first, so a text shorter than the prefix is refused before any comparison.
  return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

bool MatchesNamePattern(ZStringView name, ZStringView pattern) {
  // FindFirstFile treats "*.*" as "*": names without a dot match too.
  if (pattern == u"*.*") pattern = u"*";
  return MatchFrom(name, pattern);
}

// "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\" exactly, so that every unique name fits
// the engine's 52-character VolumeGuidName.
bool IsVolumeUniqueName(ZStringView name) {
  constexpr size_t kGuidLength = 36;
  // The 2 is the closing brace and backslash: 11 + 36 + 2 = 49 characters. With the length fixed
  // here, the substr calls below stay in range.
  if (name.size() != kVolumeUniqueNamePrefix.size() + kGuidLength + 2) return false;
  if (!StartsWithFolded(name, kVolumeUniqueNamePrefix) || name.substr(name.size() - 2) != u"}\\") {
    return false;
  }
  const ZStringView guid = name.substr(kVolumeUniqueNamePrefix.size(), kGuidLength);
  for (size_t i = 0; i < guid.size(); ++i) {
    const char16_t c = guid[i];
    // Dashes part the GUID into groups of 8, 4, 4, 4 and 12 digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex =
        (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (dash ? c != u'-' : !hex) return false;
  }
  return true;
}

// Both results are views into path and last only as long as its text. A path ending in a backslash
// gives an empty last part.
void SplitLastPart(ZStringView path, ZStringView* directory, ZStringView* lastPart) {
  const size_t slash = path.rfind(u'\\');
  if (slash == ZStringView::npos) {
    *directory = {};
    *lastPart = path;
    return;
  }
  *directory = path.substr(0, slash);
  *lastPart = path.substr(slash + 1);
}

}  // namespace zorbinax
