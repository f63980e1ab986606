// Renders message formats of the Microsoft printf dialect into UTF-8 text: %S a UTF-16 ZChar
// string, %s a narrow one, %I64d/%I64u/%I64x 64 bits, %d/%u/%x/%lu/%ld 32 bits (l is 32 bits),
// %c, %f/%e/%g, %%, with flags, widths and precisions (also *). The format is never handed to
// the C library's printf, whose dialect differs; %n is not supported and is shown as written.
#pragma once

#include <cstdarg>
#include <string>

namespace zorbinax {

// A null format renders as the empty string; a null %S or %s argument renders "(null)".
// Reads the arguments from a copy of `args`, so the caller's list is left unread.
std::string RenderMessage(const char* format, va_list args);
std::string RenderMessageF(const char* format, ...);

// The kinds of argument a format reads, in order, one letter each: S wide string, s narrow
// string, i 32-bit integer (also a * width or precision), q 64-bit integer, f double,
// p pointer, ? a conversion this formatter does not know (such as %n), which no built-in format
// has. Two formats that give the same kinds read the same arguments. Null gives "".
std::string PlaceholderKinds(const char* format);

}  // namespace zorbinax
