// Exported text helpers: case-insensitive search, the text of a Windows error code, and the
// growing of a null-terminated list of wide strings (the form of RunZorbinax's mask lists).
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf.h"
#include "engine/platform/platform.h"
#include "engine/text_match.h"
#include "zorbinax/zorbinax.h"

namespace {

template <typename Char>
const Char* FindIgnoringCase(const Char* text, const Char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  for (; *text != 0; ++text) {
    size_t i = 0;
    while (pattern[i] != 0 &&
           zorbinax::FoldAsciiLetter(text[i]) == zorbinax::FoldAsciiLetter(pattern[i]))
      ++i;
    if (pattern[i] == 0) return text;
  }
  return nullptr;
}

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr size_t kErrorTextBytes = 512;

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence, so a long system
// text never ends in half a character.
void CutUtf8(std::string* text, size_t bytes) {
  if (text->size() <= bytes) return;
  text->resize(zorbinax::Utf8CutPoint(*text, bytes));
}

}  // namespace

extern "C" {

const char* stristr(const char* text, const char* pattern) {
  return FindIgnoringCase(text, pattern);
}

const ZChar* stristrW(const ZChar* text, const ZChar* pattern) {
  return FindIgnoringCase(text, pattern);
}

void SystemErrorStr(uint32_t errorCode, char* out) {
  // The system's text is limited to 511 bytes like the buffer it would be fetched into.
  std::string message = zorbinax::CurrentPlatform().ErrorMessage(errorCode);
  CutUtf8(&message, kErrorTextBytes - 1);
  while (!message.empty() && IsTrailingSpace(message.back())) message.pop_back();
  std::string text = "[" + std::to_string(errorCode) + "] " + message;
  CutUtf8(&text, kErrorTextBytes - 1);
  memcpy(out, text.c_str(), text.size() + 1);
}

ZChar** AddArrayString(ZChar** array, const ZChar* text) {
  if (text == nullptr) return array;
  ZChar* copy = zorbinax::ZDuplicate(text);
  if (copy == nullptr) return array;
  size_t count = 0;
  if (array != nullptr) {
    while (array[count] != nullptr) ++count;
  }
  // On failure realloc leaves the old block alone, so the caller's array stays valid.
  void* grown = realloc(array, (count + 2) * sizeof(ZChar*));
  if (grown == nullptr) {
    free(copy);
    return array;
  }
  ZChar** result = static_cast<ZChar**>(grown);
  result[count] = copy;
  result[count + 1] = nullptr;
  return result;
}

}  // extern "C"
