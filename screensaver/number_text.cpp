// Prefix conversions of decimal texts.
#include "screensaver/number_text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace zorbinax {
namespace {

bool IsNumberBlank(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The number text at the start of text in ASCII: blanks skipped, then an optional sign, the
// digits and, for a real number, a fraction and an exponent. The sign is returned apart.
std::string NumberPrefix(std::u16string_view text, bool real, bool* negative) {
  size_t at = 0;
  while (at < text.size() && IsNumberBlank(text[at])) ++at;
  *negative = at < text.size() && text[at] == u'-';
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
  std::string out;
  auto takeDigits = [&] {
    while (at < text.size() && IsDigit(text[at])) out += static_cast<char>(text[at++]);
  };
  takeDigits();
  if (!real) return out;
  if (at < text.size() && text[at] == u'.') {
    out += '.';
    ++at;
    takeDigits();
  }
  // An exponent counts only when digits follow it.
  size_t exponentEnd = at + 1;
  if (exponentEnd < text.size() && (text[exponentEnd] == u'+' || text[exponentEnd] == u'-')) {
    ++exponentEnd;
  }
  const bool hasExponent = at < text.size() && (text[at] == u'e' || text[at] == u'E') &&
                           exponentEnd < text.size() && IsDigit(text[exponentEnd]);
  if (!hasExponent) return out;
  while (at < exponentEnd) out += static_cast<char>(text[at++]);
  takeDigits();
  return out;
}

// The exponent of a real number text (after the "e"), held at the 64-bit limits.
int64_t ExponentOf(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  int64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
    value = std::numeric_limits<int64_t>::max();
  }
  return negative ? -value : value;
}

// What the C library's strtod gives for a number beyond the range of a double, where
// from_chars gives nothing: infinity when it is too large, zero when it is too small.
double OutOfRangeReal(std::string_view number) {
  const size_t exponentAt = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponentAt);
  const size_t firstDigit = mantissa.find_first_not_of("0.");
  if (firstDigit == std::string_view::npos) return 0.0;
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  // The power of ten of the first significant digit.
  __int128 magnitude = static_cast<__int128>(point) - static_cast<__int128>(firstDigit);
  if (firstDigit < point) magnitude -= 1;
  if (exponentAt != std::string_view::npos) magnitude += ExponentOf(number.substr(exponentAt + 1));
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::optional<int64_t> ParseInteger64(std::u16string_view text) {
  bool negative = false;
  std::string digits = NumberPrefix(text, false, &negative);
  if (digits.empty()) return 0;
  if (negative) digits.insert(digits.begin(), '-');
  int64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

int64_t SaturatedInteger64(std::u16string_view text) {
  if (const std::optional<int64_t> value = ParseInteger64(text)) return *value;
  bool negative = false;
  NumberPrefix(text, false, &negative);
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

std::optional<int32_t> ParseInteger32(std::u16string_view text) {
  const std::optional<int64_t> value = ParseInteger64(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

double ParseReal(std::u16string_view text) {
  bool negative = false;
  const std::string digits = NumberPrefix(text, true, &negative);
  double value = 0.0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) value = OutOfRangeReal(digits);
  return negative ? -value : value;
}

}  // namespace zorbinax
