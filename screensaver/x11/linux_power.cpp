// The power state from /sys/class/power_supply.
#include <dirent.h>

#include <cerrno>
#include <fstream>

#include "screensaver/x11/linux_system.h"

namespace zorbinax {
namespace {

// Combines the supplies under one folder into a single power status, reading each attribute as the
// first line of a small file. An unreadable attribute is an empty string, so a battery without a
// "scope" still counts.
std::string Attribute(const std::string& supplyDir, const char* name) {
  std::ifstream in(supplyDir + "/" + name);
  std::string value;
  std::getline(in, value);
  return value;
}

}  // namespace

std::optional<PowerStatus> ReadPowerStatus(const std::string& supplyRoot) {
  DIR* dir = opendir(supplyRoot.c_str());
  if (dir == nullptr) {
    // A missing folder gives the default status; other failures give no status.
    if (errno == ENOENT) return PowerStatus{};
    return std::nullopt;
  }
  bool mainsOnline = false;
  bool batteryPresent = false;
  bool discharging = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string supply = supplyRoot + "/" + entry->d_name;
    const std::string type = Attribute(supply, "type");
    if (type == "Mains") {
      mainsOnline = mainsOnline || Attribute(supply, "online") == "1";
    } else if (type == "Battery" && Attribute(supply, "scope") != "Device") {
      batteryPresent = true;
      discharging = discharging || Attribute(supply, "status") == "Discharging";
    }
  }
  closedir(dir);
  // Mains offline and one battery discharging gives {true, false}; with no battery discharging,
  // the second value is true.
  return PowerStatus{batteryPresent, mainsOnline || !discharging};
}

}  // namespace zorbinax
