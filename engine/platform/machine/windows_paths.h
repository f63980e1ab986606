// Small helpers for Windows paths as the machine compares and matches them: letter case folded
// for A to Z only (as for drive letters and the names the machine synthesizes), and the
// FindFirstFile rules for * and ? in a name.
#pragma once

#include <string>

#include "engine/platform/platform.h"

namespace zorbinax {

ZString FoldPath(ZStringView path);
bool EqualsFolded(ZStringView a, ZStringView b);
bool StartsWithFolded(ZStringView text, ZStringView prefix);

// Whether a name matches a FindFirstFile pattern: * any run, ? one character, "*.*" anything.
bool MatchesNamePattern(ZStringView name, ZStringView pattern);

inline constexpr ZStringView kVolumeUniqueNamePrefix = u"\\\\?\\Volume{";
// Whether a name is "\\?\Volume{GUID}\" exactly, with the trailing backslash.
bool IsVolumeUniqueName(ZStringView name);

// "dir\sub\name" -> "dir\sub" and "name"; "name" -> "" and "name".
void SplitLastPart(ZStringView path, ZStringView* directory, ZStringView* lastPart);

}  // namespace zorbinax
