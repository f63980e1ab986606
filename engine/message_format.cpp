// Placeholder until this responsibility is built.
#include "engine/message_format.h"

namespace zorbinax {

std::string RenderMessage(const char*, va_list) {
  return {};
}
std::string RenderMessageF(const char*, ...) {
  return {};
}
std::string PlaceholderKinds(const char*) {
  return {};
}

}  // namespace zorbinax
