// What the Linux hosts of the screen saver read from the system: the process list from /proc,
// the power state from /sys/class/power_supply, and the program's own paths and log path. The
// readers take their root directory so that tests give them a small tree of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screensaver/saver_lifecycle.h"

namespace zorbinax {

// Every process under procRoot ("/proc"), by id. The kernel cuts a command name ("comm") to 15
// characters, so a name of that length is completed from the executable's base name (or the
// first argument's) when that begins with it. 0, or a Windows error code when procRoot cannot
// be listed.
uint32_t ReadProcessSnapshot(const std::string& procRoot, std::vector<ProcessEntry>* processes);

// The power state from supplyRoot ("/sys/class/power_supply"): a mains supply online means
// mains; else a discharging battery means battery; batteries of scope "Device" (a mouse, a
// phone) do not count; nothing there means mains. No value when supplyRoot cannot be read.
std::optional<PowerStatus> ReadPowerStatus(const std::string& supplyRoot);

// The log of the program at paths: $XDG_STATE_HOME/zorbinax/<name>.log (~/.local/state without
// the variable), the directory made when missing, because an installed program's folder is not
// writable for its user. The name follows LogPathOf; empty when that is empty or there is no
// home.
std::string StateLogPath(const OwnPaths& paths);

// The running program's paths and its log, as above.
class LinuxOwnPaths : public OwnPathsSource {
 public:
  OwnPaths ProgramPaths() override { return SystemOwnPaths(); }
  std::string LogPathFor(const OwnPaths& paths) override { return StateLogPath(paths); }
};

}  // namespace zorbinax
