// Engine texts (item paths, volume roots) as the front ends show them, in UTF-8. The engine
// leaves such a text null where it has none, and the front ends show that as empty.
#pragma once

#include <string>

#include "base/utf.h"
#include "zorbinax/records.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {

inline std::string Utf8OrEmpty(const ZChar* text) {
  return text == nullptr ? std::string() : ToUtf8(text);
}

// The system's text for a Windows error code, "[%lu] %s" as SystemErrorStr gives it.
inline std::string ErrorTextOf(uint32_t error) {
  char text[512];
  SystemErrorStr(error, text);
  return text;
}

inline std::string ItemPathOf(const FileItem* item) {
  return item == nullptr ? std::string() : Utf8OrEmpty(item->FullPath);
}

}  // namespace zorbinax
