// Under Wine: the battery rule on the Windows host. GetSystemPowerStatus answers are faked as
// SYSTEM_POWER_STATUS records, read by the host's PowerStatusOf and handed to the window's
// creation steps: only a present battery without mains power ends the program (exit code 1).
// Prints one line per case and "power: ok" when every case holds.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "screensaver/defrag_thread.h"
#include "screensaver/saver_lifecycle.h"
#include "screensaver/win32/host/power_status.h"

namespace {

using zorbinax::PowerStatus;

class FakePowerHost : public zorbinax::LifecycleHost {
 public:
  explicit FakePowerHost(const SYSTEM_POWER_STATUS& status) : status_(status) {}
  zorbinax::OwnPaths ProgramPaths() override { return {}; }
  std::string LogPathFor(const zorbinax::OwnPaths&) override { return {}; }
  uint32_t ProcessSnapshot(std::vector<zorbinax::ProcessEntry>* processes) override {
    processes->push_back({1, u"power_probe.exe"});
    return 0;
  }
  uint32_t CurrentProcessId() override { return 1; }
  std::optional<PowerStatus> QueryPower() override { return zorbinax::PowerStatusOf(status_); }
  void DeleteLogFile(const std::string&) override {}
  void ClientSize(int* width, int* height) override { *width = *height = 0; }
  void CopyToWindow(const zorbinax::Surface&) override {}
  void StartTimer(int) override {}
  void SleepMs(int) override {}
  zorbinax::TextRenderer* Text() override { return nullptr; }

 private:
  SYSTEM_POWER_STATUS status_;
};

class NoEngine : public zorbinax::DefragHost {
 public:
  void RunEngine(const zorbinax::EngineRun&) override {}
  void ExitProcess(int) override {}
  void StartThread(std::function<void()>) override {}
};

struct Case {
  const char* name;
  BYTE acLine;
  BYTE batteryFlag;
  bool ends;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"desktop without a battery", 1, 128, false},
      {"desktop without a battery, no mains reported", 0, 128, false},
      {"laptop on mains, charging", 1, 8, false},
      {"laptop on battery", 0, 1, true},
      {"laptop on battery, low", 0, 2 | 4, true},
      {"battery state unknown", 0, 255, false},
  };
  NoEngine engine;
  int failures = 0;
  for (const Case& c : cases) {
    SYSTEM_POWER_STATUS status{};
    status.ACLineStatus = c.acLine;
    status.BatteryFlag = c.batteryFlag;
    FakePowerHost host(status);
    zorbinax::ScreenSaverWindow window(host, engine);
    const std::optional<int> exitCode = window.OnCreate();
    const bool holds =
        exitCode.has_value() == c.ends && (!exitCode || *exitCode == zorbinax::kOnBatteryExitCode);
    std::printf("%s: %s%s\n", c.name, exitCode ? "ends with exit code 1" : "runs",
                holds ? "" : "  <-- wrong");
    failures += holds ? 0 : 1;
  }
  if (failures == 0) std::printf("power: ok\n");
  return failures == 0 ? 0 : 1;
}
