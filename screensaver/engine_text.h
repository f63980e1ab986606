// Engine texts (item paths, volume roots) as the front ends show them, in UTF-8. The engine
// leaves such a text null where it has none, and the front ends show that as empty.
#pragma once

#include <string>

#include "base/utf.h"
#include "zorbinax/records.h"

namespace zorbinax {

inline std::string Utf8OrEmpty(const ZChar* text) {
  return text == nullptr ? std::string() : ToUtf8(text);
}

inline std::string ItemPathOf(const FileItem* item) {
  return item == nullptr ? std::string() : Utf8OrEmpty(item->FullPath);
}

}  // namespace zorbinax
