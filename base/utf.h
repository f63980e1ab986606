// Conversions between UTF-16 (ZChar) and UTF-8, and small helpers for terminated ZChar strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zorbinax/records.h"

namespace zorbinax {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// The largest length of at most `bytes` that ends on a character boundary of the UTF-8 text,
// so a cut text never ends in half a character. REQUIRES: bytes < text.size().
size_t Utf8CutPoint(std::string_view text, size_t bytes);

size_t ZLength(const ZChar* text);
// A heap copy (malloc) of a terminated string, or null when memory runs out.
ZChar* ZDuplicate(const ZChar* text);
// A heap copy (malloc) of directory + "\" + name + suffix, or null when memory runs out.
ZChar* JoinPath(const ZChar* directory, const ZChar* name, const ZChar* suffix);

}  // namespace zorbinax
