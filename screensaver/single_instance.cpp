// The single-instance check: no two programs of the family run at the same time.
#include <algorithm>

#include "base/utf.h"
#include "screensaver/engine_text.h"
#include "screensaver/run_log.h"
#include "screensaver/saver_lifecycle.h"
#include "screensaver/text_compare.h"

namespace zorbinax {
namespace {

// The sibling programs of the family besides the program's own name.
constexpr std::u16string_view kFamilyNames[] = {u"zorbinax.exe", u"zorbinaxscreensaver.exe",
                                                u"voriredured.exe"};

// The own name is compared as well as the fixed list, so copies renamed to something outside the
// list still find each other. ExeName is matched whole, with only A to Z folded.
bool IsFamilyName(std::u16string_view name, std::u16string_view ownName) {
  if (EqualsIgnoreCase(name, ownName)) return true;
  for (std::u16string_view family : kFamilyNames) {
    if (EqualsIgnoreCase(name, family)) return true;
  }
  return false;
}

}  // namespace

bool AnotherInstanceRuns(LifecycleHost& host) {
  std::vector<ProcessEntry> processes;
  if (const uint32_t error = host.ProcessSnapshot(&processes)) {
    OnMessage(kFrontEndErrorLevel, nullptr, "Cannot get process snapshot: %s",
              ErrorTextOf(error).c_str());
    // Without a process list the answer is yes: a caller that cannot be sure it is alone is told
    // that it is not.
    return true;
  }
  const uint32_t ownId = host.CurrentProcessId();
  // The own entry is found by process id, not by name, because another copy may carry the same
  // name.
  const auto own =
      std::find_if(processes.begin(), processes.end(),
                   [ownId](const ProcessEntry& entry) { return entry.ProcessId == ownId; });
  if (own == processes.end()) {
    OnMessage(kFrontEndErrorLevel, nullptr, "Cannot find my own name in the process list: %s", "");
    return true;
  }
  for (const ProcessEntry& entry : processes) {
    // The own id must be skipped first, since the own entry would match its own name. With ids 10
    // and 20 both named zorbinax.exe and 10 as the own id, only 20 is reported.
    if (entry.ProcessId == ownId || !IsFamilyName(entry.ExeName, own->ExeName)) continue;
    OnMessage(kFrontEndErrorLevel, nullptr, "I am already running: %s",
              ToUtf8(entry.ExeName).c_str());
    return true;
  }
  return false;
}

}  // namespace zorbinax
