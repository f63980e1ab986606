// The machine's process and system services: its clock (real or virtual), its environment
// variables and the system's error texts.
#include <cassert>
#include <chrono>
#include <thread>

#include "base/utf.h"
#include "engine/platform/machine/error_texts.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/machine/windows_paths.h"

namespace zorbinax {

void Machine::SetWindir(const std::string& windir) {
  SetEnvironmentValue("windir", windir);
}

// The folded name is the key, so names that differ only in the case of A to Z share one entry, and
// a later call replaces the earlier value.
void Machine::SetEnvironmentValue(const std::string& name, const std::string& value) {
  environment_[ToUtf8(FoldPath(FromUtf8(name)))] = value;
}

bool Machine::Environment(const char* name, std::string* value) {
  auto found = environment_.find(ToUtf8(FoldPath(FromUtf8(name))));
  // A name that was never set leaves *value untouched.
  if (found == environment_.end()) return false;
  *value = found->second;
  return true;
}

std::string Machine::ErrorMessage(uint32_t errorCode) {
  return WindowsErrorText(errorCode);
}

void Machine::UseVirtualClock(int64_t nowMs) {
  virtualClock_ = true;
  virtualNowMs_ = nowMs;
}

// Needs UseVirtualClock first. Unlike SleepMs, it moves the time without adding to the sleep
// counters.
void Machine::AdvanceClockMs(int64_t milliseconds) {
  assert(virtualClock_);
  virtualNowMs_ += milliseconds;
}

int64_t Machine::NowMs() {
  if (virtualClock_) return virtualNowMs_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A FILETIME counts 100 ns units, 10000 to a millisecond: a NowMs of 0 gives exactly
// ZW_FILETIME_OF_1970.
uint32_t Machine::NowFileTime(uint64_t* fileTime) {
  *fileTime = static_cast<uint64_t>(NowMs() * 10000 + ZW_FILETIME_OF_1970);
  return 0;
}

void Machine::SleepMs(uint32_t milliseconds) {
  // Both clocks count the requested sleep; the virtual one then moves on by that time and returns
  // without waiting.
  ++sleepCount_;
  sleptMs_ += milliseconds;
  if (virtualClock_) {
    virtualNowMs_ += milliseconds;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zorbinax
