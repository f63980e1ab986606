// Renders message formats of the Microsoft printf dialect (%S wide UTF-16, %s narrow, %I64d,
// %I64u, %u, %lu with a 32-bit l, widths, precision) into UTF-8 text. Never hands a format to
// the C library's printf, whose dialect differs.
#pragma once

#include <cstdarg>
#include <string>

namespace zorbinax {

// A null format renders as the empty string.
std::string RenderMessage(const char* format, va_list args);
std::string RenderMessageF(const char* format, ...);

// The kinds of argument a format reads, in order (flags and widths aside), e.g. "Ssd64".
std::string PlaceholderKinds(const char* format);

}  // namespace zorbinax
