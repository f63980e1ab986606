// GetSystemPowerStatus read as battery presence and mains power.
#include "screensaver/win32/host/power_status.h"

namespace zorbinax {
namespace {

// SYSTEM_POWER_STATUS values.
constexpr BYTE kNoSystemBattery = 128;  // a BatteryFlag bit
constexpr BYTE kBatteryStatusUnknown = 255;
constexpr BYTE kOnAcPower = 1;  // ACLineStatus

}  // namespace

std::optional<PowerStatus> PowerStatusOf(const SYSTEM_POWER_STATUS& status) {
  if (status.BatteryFlag == kBatteryStatusUnknown) return std::nullopt;
  PowerStatus power;
  power.BatteryPresent = (status.BatteryFlag & kNoSystemBattery) == 0;
  power.OnMains = status.ACLineStatus == kOnAcPower;
  return power;
}

std::optional<PowerStatus> SystemPowerStatus() {
  SYSTEM_POWER_STATUS status{};
  if (!GetSystemPowerStatus(&status)) return std::nullopt;
  return PowerStatusOf(status);
}

}  // namespace zorbinax
