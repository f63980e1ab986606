// The battery state as the screen saver's battery rule reads it, from GetSystemPowerStatus.
#pragma once

#include <windows.h>

#include <optional>

#include "screensaver/saver_lifecycle.h"

namespace zorbinax {

// No value when the system does not know its battery state (the screen saver then runs).
std::optional<PowerStatus> PowerStatusOf(const SYSTEM_POWER_STATUS& status);

// The system's answer through PowerStatusOf; no value when the query fails.
std::optional<PowerStatus> SystemPowerStatus();

}  // namespace zorbinax
