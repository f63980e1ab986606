// Numbers read from option and setting texts the way the C library's conversions read them:
// leading blanks and a sign allowed, the conversion stops at the first other character, and a
// text without digits gives 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorbinax {

// A whole number; no value when it lies beyond the 64-bit range.
std::optional<int64_t> ParseInteger64(std::u16string_view text);

// A whole number, held at the nearest end of the 64-bit range when it lies beyond it.
int64_t SaturatedInteger64(std::u16string_view text);

// A whole number; no value when it lies beyond the 32-bit range.
std::optional<int32_t> ParseInteger32(std::u16string_view text);

// A real number with an optional fraction and exponent.
double ParseReal(std::u16string_view text);

}  // namespace zorbinax
