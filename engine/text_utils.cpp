// Exported text helpers: case-insensitive search, the text of a Windows error code, and the
// growing of a null-terminated list of wide strings (the form of RunZorbinax's mask lists).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/platform.h"
#include "engine/utf.h"
#include "zorbinax/zorbinax.h"

namespace {

// Only A to Z fold, the same rule as the wildcard matcher.
template <typename Char>
Char FoldAscii(Char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<Char>(c - 'A' + 'a');
  return c;
}

template <typename Char>
const Char* FindIgnoringCase(const Char* text, const Char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  for (; *text != 0; ++text) {
    size_t i = 0;
    while (pattern[i] != 0 && FoldAscii(text[i]) == FoldAscii(pattern[i])) ++i;
    if (pattern[i] == 0) return text;
  }
  return nullptr;
}

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr size_t kErrorTextBytes = 512;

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
  if (message.size() > kErrorTextBytes - 1) message.resize(kErrorTextBytes - 1);
  while (!message.empty() && IsTrailingSpace(message.back())) message.pop_back();
  snprintf(out, kErrorTextBytes, "[%lu] %s", static_cast<unsigned long>(errorCode),
           message.c_str());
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
