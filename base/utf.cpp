// UTF-16 <-> UTF-8 conversion; unpaired surrogates become U+FFFD so output is always valid.
#include "base/utf.h"

#include <cstdlib>
#include <cstring>

namespace zorbinax {
namespace {

// Splits c into groups of six bits from the low end, with the rest in the lead byte: U+20AC
// becomes E2 82 AC. The caller has already replaced lone surrogates.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Needs c of at most 0x10FFFF, so that ten bits remain for each half: U+1F600 leaves 0xF600, which
// gives D83D DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Length of the UTF-8 sequence that starts with lead byte b, 0 when b cannot start one.
int SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  // Continuation bytes (80 to BF) and F8 to FF end here. F5 to F7 pass as length 4 and are turned
  // down by the range check in FromUtf8.
  return 0;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Undoes the split in AppendUtf16; the extra step of i keeps the low half from being read
      // again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = SequenceLength(lead);
    // The length test comes before the continuation bytes are read, so a sequence cut off by the
    // end of the text is never read past it.
    if (length == 0 || i + length > text.size()) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: for length 3 it is 0x0F, so E2 gives 2.
    // Length 1 needs its own case, as 0x3F would drop a bit of ASCII.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
      // Only the lead byte is skipped, so a good character right after a broken sequence survives:
      // E2 82 41 gives two U+FFFD and then "A".
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += length;
  }
  return out;
}

// Looks at the first byte after the cut and steps back while it is a continuation byte. For 61 E2
// 82 AC and bytes 3 the cut moves to 1, before the whole three-byte character.
size_t Utf8CutPoint(std::string_view text, size_t bytes) {
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Counts UTF-16 units without the terminator, so a surrogate pair counts as 2.
size_t ZLength(const ZChar* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

ZChar* ZDuplicate(const ZChar* text) {
  // The added unit is the terminator, which memcpy copies along with the text.
  const size_t bytes = (ZLength(text) + 1) * sizeof(ZChar);
  auto* copy = static_cast<ZChar*>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// The separator is added whatever the directory ends with. The caller owns the result and releases
// it with free.
ZChar* JoinPath(const ZChar* directory, const ZChar* name, const ZChar* suffix) {
  const size_t directoryLength = ZLength(directory);
  const size_t nameLength = ZLength(name);
  const size_t suffixLength = ZLength(suffix);
  // Counts the separator but not the terminator: lengths 2, 4 and 0 give 7, so 8 units are
  // allocated and path[7] ends the string.
  const size_t total = directoryLength + 1 + nameLength + suffixLength;
  auto* path = static_cast<ZChar*>(malloc((total + 1) * sizeof(ZChar)));
  if (path == nullptr) return nullptr;
  ZChar* out = path;
  memcpy(out, directory, directoryLength * sizeof(ZChar));
  out += directoryLength;
  *out++ = u'\\';
  memcpy(out, name, nameLength * sizeof(ZChar));
  out += nameLength;
  memcpy(out, suffix, suffixLength * sizeof(ZChar));
  path[total] = 0;
  return path;
}

}  // namespace zorbinax
