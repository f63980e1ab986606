// The system's texts for the Windows error codes the engine and its backends use, as
// FormatMessage gives them (each ends in "\r\n").
#pragma once

#include <cstdint>
#include <string>

namespace zorbinax {

// Empty for a code without a text.
std::string WindowsErrorText(uint32_t errorCode);

}  // namespace zorbinax
