// The process-wide current platform: a host-installed one, or the one made for each run.
#include <chrono>
#include <thread>

#include "engine/platform/platform.h"

namespace zorbinax {
namespace {

Platform* g_hostPlatform = nullptr;
// Owned, but deliberately not a static object with a destructor: a process may exit while its
// engine thread still runs, and tearing the machine down under that thread would crash it.
Platform* g_runPlatform = nullptr;

void ReplaceRunPlatform(std::unique_ptr<Platform> platform) {
  delete g_runPlatform;
  g_runPlatform = platform.release();
}

}  // namespace

Platform& CurrentPlatform() {
  if (g_hostPlatform != nullptr) return *g_hostPlatform;
  if (g_runPlatform == nullptr) ReplaceRunPlatform(MakeRunPlatform());
  return *g_runPlatform;
}

void SetCurrentPlatform(Platform* platform) {
  g_hostPlatform = platform;
}

void BeginRunPlatform() {
  // The machine file is read afresh at every run, so a changed ZORBINAX_MACHINE takes effect.
  // The old machine goes first: it holds its images locked, and the new one must lock them.
  if (g_hostPlatform != nullptr) return;
  ReplaceRunPlatform(nullptr);
  ReplaceRunPlatform(MakeRunPlatform());
}

void EndRunPlatform() {
  ReplaceRunPlatform(nullptr);
}

std::unique_ptr<Platform> ReleaseRunPlatform() {
  std::unique_ptr<Platform> made(g_runPlatform);
  g_runPlatform = nullptr;
  return made;
}

void RealSleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zorbinax
