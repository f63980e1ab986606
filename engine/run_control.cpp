// The two run-control exports: RunZorbinax sets up the run's DefragContext, processes one path
// or every logical drive, and tears the run down; StopZorbinax asks a run to stop and waits.
//
// The RunState protocol and the thread-safety contract are stated in run_control.h.
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "base/utf.h"
#include "engine/boot_layout.h"
#include "engine/ignore_callbacks.h"
#include "engine/item_tree_rebuild.h"
#include "engine/messages.h"
#include "engine/platform/platform.h"
#include "engine/run_control.h"
#include "engine/volume_run.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Appended after the caller's space-hog masks unless one of them is "DisableDefaults".
constexpr const ZChar* kBuiltInSpaceHogMasks[] = {
    u"?:\\Archivos de programa\\Installshield Installation Information\\*",
    u"?:\\Arquivos de programas\\Installshield Installation Information\\*",
    u"?:\\Ohjelmatiedostot\\Installshield Installation Information\\*",
    u"?:\\Program Files\\Installshield Installation Information\\*",
    u"?:\\Program\\Installshield Installation Information\\*",
    u"?:\\Programas\\Installshield Installation Information\\*",
    u"?:\\ProgramFiler\\Installshield Installation Information\\*",
    u"?:\\Programme\\Installshield Installation Information\\*",
    u"?:\\Programmer\\Installshield Installation Information\\*",
    u"?:\\Programmes\\Installshield Installation Information\\*",
    u"?:\\Programmi\\Installshield Installation Information\\*",
    u"?:\\RECYCLER\\*",
    u"?:\\System Volume Information\\*",
    u"?:\\WINDOWS\\$*",
    u"?:\\WINDOWS\\I386\\*",
    u"?:\\WINDOWS\\ie7updates\\*",
    u"?:\\WINDOWS\\Installer\\*",
    u"?:\\WINDOWS\\ServicePackFiles\\*",
    u"?:\\WINDOWS\\SoftwareDistribution\\*",
    u"?:\\WINDOWS\\Downloaded Installations\\*",
    u"?:\\WINNT\\$*",
    u"?:\\WINNT\\I386\\*",
    u"?:\\WINNT\\ie7updates\\*",
    u"?:\\WINNT\\Installer\\*",
    u"?:\\WINNT\\ServicePackFiles\\*",
    u"?:\\WINNT\\SoftwareDistribution\\*",
    u"?:\\WINNT\\Downloaded Installations\\*",
    u"*.7z",
    u"*.arj",
    u"*.bz2",
    u"*.cab",
    u"*.gz",
    u"*.lzh",
    u"*.rar",
    u"*.rpm",
    u"*.tar",
    u"*.z",
    u"*.zip",
    u"*.msi",
};
static_assert(std::size(kBuiltInSpaceHogMasks) == 39);

bool IsDisableDefaults(const ZChar* arg) {
  return stristrW(arg, u"DisableDefaults") == arg && ZLength(arg) == 15;
}

void ProcessAllDrives(DefragContext* context, int32_t action) {
  std::vector<ZString> roots;
  if (const uint32_t error = CurrentPlatform().ListLogicalDrives(&roots); error != 0) {
    context->OnMessage(1, nullptr, context->Messages[39], SystemErrorText(error).text);
  } else {
    for (const ZString& root : roots) ProcessDrive(context, root.c_str(), action);
  }
  context->OnResetDisplay(context->Messages[38]);
}

template <typename Callback>
Callback OrIgnore(Callback callback, Callback ignore) {
  return callback != nullptr ? callback : ignore;
}

}  // namespace

ZChar** BuildSpaceHogMasks(ZChar** spaceHogArgs) {
  ZChar** masks = nullptr;
  bool disableDefaults = false;
  for (ZChar** arg = spaceHogArgs; arg != nullptr && *arg != nullptr; ++arg) {
    if (IsDisableDefaults(*arg)) {
      disableDefaults = true;
      continue;
    }
    masks = AddArrayString(masks, *arg);
  }
  if (disableDefaults) return masks;
  for (const ZChar* mask : kBuiltInSpaceHogMasks) masks = AddArrayString(masks, mask);
  return masks;
}

void FreeStringArray(ZChar** array) {
  if (array == nullptr) return;
  for (ZChar** entry = array; *entry != nullptr; ++entry) free(*entry);
  free(array);
}

}  // namespace zorbinax

extern "C" {

void RunZorbinax(const ZChar* StartPath, int32_t Action, int32_t SpeedPercent,
                 double FreeSpacePercent, ZChar** ExcludeMasks, ZChar** SpaceHogArgs,
                 int32_t* RunState, int32_t* RedrawRequest, OnStatusCallback OnStatus,
                 OnMoveCallback OnMove, OnAnalyzeCallback OnAnalyze, OnMessageCallback OnMessage,
                 OnPaintClustersCallback OnPaintClusters, OnResetDisplayCallback OnResetDisplay,
                 const char* const* MessageTable) {
  using namespace zorbinax;
  int32_t ownRunState = 0;
  int32_t ownRedrawRequest = 0;
  DefragContext context{};
  // RunState 0 comes before anything that can take time (making the run's platform reads a
  // machine file), so a stop request made once the run has begun is never overwritten.
  context.RunStateRef = RunState != nullptr ? RunState : &ownRunState;
  StoreShared(context.RunStateRef, RunStateRunning);
  context.RedrawRequestRef = RedrawRequest != nullptr ? RedrawRequest : &ownRedrawRequest;
  StoreShared(context.RedrawRequestRef, 0);
  BeginRunPlatform();

  context.SpeedPercent = SpeedPercent;
  context.FreeSpacePercent = FreeSpacePercent;
  context.ExcludeMasks = ExcludeMasks;
  context.OnStatus = OrIgnore<OnStatusCallback>(OnStatus, IgnoreStatus);
  context.OnMove = OrIgnore<OnMoveCallback>(OnMove, IgnoreMove);
  context.OnAnalyze = OrIgnore<OnAnalyzeCallback>(OnAnalyze, IgnoreAnalyze);
  context.OnMessage = OrIgnore<OnMessageCallback>(OnMessage, IgnoreMessage);
  context.OnPaintClusters = OrIgnore<OnPaintClustersCallback>(OnPaintClusters, IgnorePaintClusters);
  context.OnResetDisplay = OrIgnore<OnResetDisplayCallback>(OnResetDisplay, IgnoreResetDisplay);
  const char* tableStorage[ZORBINAX_MESSAGE_COUNT];
  context.Messages = SelectMessageTable(MessageTable, tableStorage);

  context.SpaceHogMasks = BuildSpaceHogMasks(SpaceHogArgs);
  ReadBootLayout();

  if (StartPath != nullptr && StartPath[0] != 0) {
    ProcessVolume(&context, StartPath, Action);
  } else {
    ProcessAllDrives(&context, Action);
  }

  FreeStringArray(context.SpaceHogMasks);
  context.SpaceHogMasks = nullptr;
  ReleaseRebuildScratch();
  // The platform goes before RunState 2, and 2 is stored with release ordering (StopZorbinax
  // reads it with acquire), so a caller that sees 2 may start the next run at once.
  EndRunPlatform();
  std::atomic_ref<int32_t>(*context.RunStateRef).store(RunStateStopped, std::memory_order_release);
}

void StopZorbinax(int32_t* RunState, int32_t TimeOut) {
  using namespace zorbinax;
  if (RunState == nullptr) return;
  // Only a running run is asked to stop: a compare-and-swap, so a 2 the engine stores at the
  // same moment is never overwritten.
  int32_t running = RunStateRunning;
  std::atomic_ref<int32_t>(*RunState).compare_exchange_strong(running, RunStateStopRequested,
                                                              std::memory_order_relaxed);
  if (TimeOut < 0) return;
  // A time-out of 0 waits for as long as the run takes.
  int64_t waitedMs = 0;
  while (std::atomic_ref<int32_t>(*RunState).load(std::memory_order_acquire) != RunStateStopped) {
    RealSleepMs(100);
    if (TimeOut > 0) waitedMs += 100;
    if (waitedMs > TimeOut) return;
  }
}

}  // extern "C"
