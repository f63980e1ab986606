// The real Windows platform: every operation is the Windows call of the same name, with the
// engine's access, sharing and flag values passed through unchanged, so the engine sees exactly
// what the system answers (including ERROR_MORE_DATA with a filled buffer, and error 50 where a
// file system lacks a control code). Handles are the system's handles. Built only for Windows.
#pragma once

#include <memory>

#include "engine/platform/platform.h"

namespace zorbinax {

// The native platform of a Windows build.
std::unique_ptr<Platform> MakeWin32Platform();

}  // namespace zorbinax
