// One formatter for every message the engine raises: parses each placeholder of the
// Microsoft dialect, reads its argument by the dialect's sizes and converts one value at a
// time, so no format text of a caller ever reaches the C library's printf.
#include "base/message_format.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/utf.h"
#include "zorbinax/records.h"

namespace zorbinax {
namespace {

enum class Width { Default, Short, Long32, Long64, Wide };

// One parsed placeholder: %[flags][width][.precision][size]conversion.
struct Placeholder {
  std::string flags;
  bool widthFromArg = false;
  int width = -1;
  bool precisionFromArg = false;
  int precision = -1;
  Width size = Width::Default;
  char conversion = 0;
};

bool IsFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Widths and precisions beyond this are cut to it, so a caller's format cannot make one
// message huge.
constexpr int kLargestWidth = 4096;

int ReadNumber(const char** cursor) {
  int value = 0;
  while (**cursor >= '0' && **cursor <= '9') {
    value = value * 10 + (**cursor - '0');
    if (value > kLargestWidth) value = kLargestWidth;
    ++*cursor;
  }
  return value;
}

void ReadSize(const char** cursor, Placeholder* placeholder) {
  std::string_view rest(*cursor);
  struct Prefix {
    std::string_view text;
    Width size;
  };
  static constexpr Prefix kPrefixes[] = {{"I64", Width::Long64}, {"I32", Width::Long32},
                                         {"ll", Width::Long64},  {"l", Width::Long32},
                                         {"h", Width::Short},    {"w", Width::Wide}};
  for (const Prefix& prefix : kPrefixes) {
    if (rest.substr(0, prefix.text.size()) == prefix.text) {
      placeholder->size = prefix.size;
      *cursor += prefix.text.size();
      return;
    }
  }
}

// Parses the placeholder after a '%'; returns false for an unknown conversion.
bool ParsePlaceholder(const char** cursor, Placeholder* placeholder) {
  while (IsFlag(**cursor)) placeholder->flags += *(*cursor)++;
  if (**cursor == '*') {
    placeholder->widthFromArg = true;
    ++*cursor;
  } else if (**cursor >= '0' && **cursor <= '9') {
    placeholder->width = ReadNumber(cursor);
  }
  if (**cursor == '.') {
    ++*cursor;
    if (**cursor == '*') {
      placeholder->precisionFromArg = true;
      ++*cursor;
    } else {
      placeholder->precision = ReadNumber(cursor);
    }
  }
  ReadSize(cursor, placeholder);
  placeholder->conversion = **cursor;
  if (std::string_view("diuxXocCsSfFeEgGaAp%").find(placeholder->conversion) ==
          std::string_view::npos ||
      placeholder->conversion == 0) {
    return false;
  }
  ++*cursor;
  return true;
}

bool IsWideText(const Placeholder& placeholder) {
  const bool upper = placeholder.conversion == 'S' || placeholder.conversion == 'C';
  if (placeholder.size == Width::Short) return false;
  if (placeholder.size == Width::Long32 || placeholder.size == Width::Wide) return true;
  return upper;
}

// The argument kind of the conversion itself (see PlaceholderKinds); 0 when it reads none.
char ConversionKind(const Placeholder& placeholder) {
  switch (placeholder.conversion) {
    case '%':
      return 0;
    case 's':
    case 'S':
      return IsWideText(placeholder) ? 'S' : 's';
    case 'c':
    case 'C':
      return 'i';
    case 'p':
      return 'p';
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return 'f';
    default:
      return placeholder.size == Width::Long64 ? 'q' : 'i';
  }
}

// Pads `text` (UTF-8) to the width, counting characters rather than bytes.
void AppendPadded(std::string& out, const std::string& text, const Placeholder& placeholder) {
  size_t characters = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++characters;
  }
  const size_t width = placeholder.width > 0 ? static_cast<size_t>(placeholder.width) : 0;
  const size_t padding = width > characters ? width - characters : 0;
  const bool left = placeholder.flags.find('-') != std::string::npos;
  if (!left) out.append(padding, ' ');
  out += text;
  if (left) out.append(padding, ' ');
}

std::string NarrowText(const char* text, int precision) {
  if (text == nullptr) text = "(null)";
  std::string_view view(text);
  if (precision < 0 || static_cast<size_t>(precision) >= view.size()) return std::string(view);
  return std::string(view.substr(0, Utf8CutPoint(view, static_cast<size_t>(precision))));
}

std::string WideText(const ZChar* text, int precision) {
  if (text == nullptr) return NarrowText(nullptr, precision);
  std::u16string_view view(text, ZLength(text));
  if (precision >= 0 && static_cast<size_t>(precision) < view.size()) {
    size_t cut = static_cast<size_t>(precision);
    // Never split a surrogate pair.
    if (cut > 0 && view[cut] >= 0xDC00 && view[cut] <= 0xDFFF) --cut;
    view = view.substr(0, cut);
  }
  return ToUtf8(view);
}

// The C-library format for one number: our flags, width and precision and a fixed size.
std::string NumberFormat(const Placeholder& placeholder, const char* size, char conversion) {
  std::string format = "%" + placeholder.flags;
  if (placeholder.width >= 0) format += std::to_string(placeholder.width);
  if (placeholder.precision >= 0) format += "." + std::to_string(placeholder.precision);
  format += size;
  format += conversion;
  return format;
}

template <typename Value>
std::string FormatNumber(const Placeholder& placeholder, const char* size, char conversion,
                         Value value) {
  const std::string format = NumberFormat(placeholder, size, conversion);
  char buffer[512];
  const int length = snprintf(buffer, sizeof buffer, format.c_str(), value);
  if (length < 0) return {};
  if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, length);
  std::string large(static_cast<size_t>(length) + 1, '\0');
  snprintf(large.data(), large.size(), format.c_str(), value);
  large.resize(static_cast<size_t>(length));
  return large;
}

std::string FormatInteger(const Placeholder& placeholder, va_list* args) {
  const char conversion = placeholder.conversion == 'i' ? 'd' : placeholder.conversion;
  const bool isSigned = conversion == 'd';
  if (placeholder.size == Width::Long64) {
    if (isSigned) return FormatNumber(placeholder, "ll", conversion, va_arg(*args, long long));
    return FormatNumber(placeholder, "ll", conversion, va_arg(*args, unsigned long long));
  }
  // 32 bits whatever the size letter says: h narrows the value after it is read as an int.
  const uint32_t raw = va_arg(*args, uint32_t);
  if (isSigned) {
    const int32_t value =
        placeholder.size == Width::Short ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
    return FormatNumber(placeholder, "", conversion, static_cast<int>(value));
  }
  const uint32_t value = placeholder.size == Width::Short ? static_cast<uint16_t>(raw) : raw;
  return FormatNumber(placeholder, "", conversion, static_cast<unsigned>(value));
}

std::string FormatCharacter(const Placeholder& placeholder, va_list* args) {
  const int value = va_arg(*args, int);
  if (!IsWideText(placeholder)) return std::string(1, static_cast<char>(value));
  const char16_t wide = static_cast<char16_t>(value);
  return ToUtf8(std::u16string_view(&wide, 1));
}

// Reads the * width and precision, which come before the value; a negative width pads on
// the right and a negative precision counts as none.
void ReadStarArguments(Placeholder* placeholder, va_list* args) {
  if (placeholder->widthFromArg) {
    const int width = va_arg(*args, int);
    if (width < 0) placeholder->flags += '-';
    placeholder->width = width < 0 ? (width < -kLargestWidth ? kLargestWidth : -width)
                                   : (width > kLargestWidth ? kLargestWidth : width);
    placeholder->widthFromArg = false;
  }
  if (placeholder->precisionFromArg) {
    const int precision = va_arg(*args, int);
    placeholder->precision =
        precision < 0 ? -1 : (precision > kLargestWidth ? kLargestWidth : precision);
    placeholder->precisionFromArg = false;
  }
}

std::string FormatOne(const Placeholder& placeholder, va_list* args) {
  switch (ConversionKind(placeholder)) {
    case 0:
      return "%";
    case 'S':
      return WideText(va_arg(*args, const ZChar*), placeholder.precision);
    case 's':
      return NarrowText(va_arg(*args, const char*), placeholder.precision);
    case 'p':
      return FormatNumber(placeholder, "", 'p', va_arg(*args, void*));
    case 'f':
      return FormatNumber(placeholder, "", placeholder.conversion, va_arg(*args, double));
    default:
      break;
  }
  if (placeholder.conversion == 'c' || placeholder.conversion == 'C')
    return FormatCharacter(placeholder, args);
  return FormatInteger(placeholder, args);
}

// Strings and characters are padded here; numbers come padded from the C library.
bool PadsItself(const Placeholder& placeholder) {
  const char kind = ConversionKind(placeholder);
  return kind == 'S' || kind == 's' || placeholder.conversion == 'c' ||
         placeholder.conversion == 'C';
}

}  // namespace

std::string RenderMessage(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  va_list ap;
  va_copy(ap, args);
  const char* cursor = format;
  while (*cursor != 0) {
    if (*cursor != '%') {
      out += *cursor++;
      continue;
    }
    const char* start = cursor++;
    Placeholder placeholder;
    if (!ParsePlaceholder(&cursor, &placeholder)) {
      // Unknown conversions are shown as written and read nothing.
      out.append(start, cursor);
      continue;
    }
    ReadStarArguments(&placeholder, &ap);
    const std::string text = FormatOne(placeholder, &ap);
    if (PadsItself(placeholder)) {
      AppendPadded(out, text, placeholder);
    } else {
      out += text;
    }
  }
  va_end(ap);
  return out;
}

std::string RenderMessageF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = RenderMessage(format, args);
  va_end(args);
  return out;
}

std::string PlaceholderKinds(const char* format) {
  std::string kinds;
  if (format == nullptr) return kinds;
  const char* cursor = format;
  while (*cursor != 0) {
    if (*cursor++ != '%') continue;
    Placeholder placeholder;
    if (!ParsePlaceholder(&cursor, &placeholder)) {
      // Our formatter shows it as written, but another one may read (or, for %n, write) a value.
      kinds += '?';
      continue;
    }
    if (placeholder.widthFromArg) kinds += 'i';
    if (placeholder.precisionFromArg) kinds += 'i';
    if (const char kind = ConversionKind(placeholder); kind != 0) kinds += kind;
  }
  return kinds;
}

}  // namespace zorbinax
