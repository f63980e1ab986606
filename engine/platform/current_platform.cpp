// The process-wide current platform: a host-installed one, or the one made for each run.
#include <chrono>
#include <thread>

#include "engine/platform/platform.h"

namespace zorbinax {
namespace {

Platform* g_hostPlatform = nullptr;
std::unique_ptr<Platform> g_runPlatform;

}  // namespace

Platform& CurrentPlatform() {
  if (g_hostPlatform != nullptr) return *g_hostPlatform;
  if (!g_runPlatform) g_runPlatform = MakeRunPlatform();
  return *g_runPlatform;
}

void SetCurrentPlatform(Platform* platform) {
  g_hostPlatform = platform;
}

void BeginRunPlatform() {
  // The machine file is read afresh at every run, so a changed ZORBINAX_MACHINE takes effect.
  if (g_hostPlatform == nullptr) g_runPlatform = MakeRunPlatform();
}

void EndRunPlatform() {
  g_runPlatform.reset();
}

void RealSleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zorbinax
