// DefragThread: settings, the hold-back rule, both option passes, the engine runs and the end.
#include "screensaver/defrag_thread.h"

#include "base/run_state.h"
#include "base/utf.h"
#include "screensaver/command_line_split.h"
#include "screensaver/front_end_state.h"
#include "screensaver/mask_array.h"
#include "screensaver/number_text.h"
#include "screensaver/option_parser.h"
#include "screensaver/run_log.h"
#include "screensaver/settings_store.h"
#include "screensaver/text_compare.h"

namespace zorbinax {
namespace {

constexpr int kAlternateExitCode = 1;
constexpr int64_t kSecondsPerHour = 3600;

int64_t NowSeconds() {
  return SecondsOf(FrontEnd().Clock->NowMs());
}

bool IsThreadRunning() {
  return LoadShared(&FrontEnd().ThreadState) == ThreadRunning;
}

void FinishThread() {
  MarkThreadFinished(FrontEnd());
}

// "AlternateScreenSaver", or empty when it names this program, which must not chain to itself.
std::u16string AlternateScreenSaver() {
  std::u16string alternate = ReadSetting(u"AlternateScreenSaver");
  const OwnPaths& own = FrontEnd().Paths;
  for (const std::u16string* path :
       {&own.LongPath, &own.LongScrPath, &own.ShortPath, &own.ShortScrPath}) {
    if (EqualsIgnoreCase(alternate, *path)) return {};
  }
  return alternate;
}

int32_t StatusBarModeOf(std::u16string_view setting) {
  if (EqualsIgnoreCase(setting, u"No status bar")) return 2;
  if (EqualsIgnoreCase(setting, u"Top line only (no filenames)")) return 1;
  return 0;
}

// True while fewer than "HoursToWait" hours have passed since "LastRun". Computed without
// overflow, so absurd settings hold the run back or allow it but never wrap around.
bool RunHeldBack() {
  const __int128 lastRun = SaturatedInteger64(ReadSetting(u"LastRun"));
  const __int128 hoursToWait = SaturatedInteger64(ReadSetting(u"HoursToWait"));
  return static_cast<__int128>(NowSeconds()) - lastRun < hoursToWait * kSecondsPerHour;
}

// The option errors at level 0, each in the log that was current when it was raised.
void ReportOptions(const EngineOptions& options) {
  size_t nextChange = 0;
  for (size_t index = 0; index <= options.Messages.size(); ++index) {
    while (nextChange < options.LogPathChanges.size() &&
           options.LogPathChanges[nextChange].MessagesBefore <= index) {
      StartLogAt(options.LogPathChanges[nextChange++].Path);
    }
    if (index < options.Messages.size()) {
      OnMessage(kFrontEndErrorLevel, nullptr, "%s", options.Messages[index].c_str());
    }
  }
  StoreShared(&FrontEnd().DebugLevel, options.DebugLevel);
}

void LogVersionAndDate() {
  WriteLog("Zorbinax v3.16");
  const std::tm local = LocalTimeOf(NowSeconds());
  WriteLog("Date: %04lu/%02lu/%02lu", static_cast<uint32_t>(local.tm_year + 1900),
           static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday));
}

// One engine call per path while the window has not asked for a stop; all volumes when no
// path was given.
void RunEngine(DefragHost& host, const EngineOptions& options) {
  const MaskArray excludes(options.ExcludeMasks);
  const MaskArray spaceHogs(options.SpaceHogArgs);
  EngineRun run;
  run.Action = options.Action;
  run.SpeedPercent = options.SpeedPercent;
  run.FreeSpacePercent = options.FreeSpacePercent;
  run.ExcludeMasks = excludes.Get();
  run.SpaceHogArgs = spaceHogs.Get();
  bool ranAPath = false;
  for (const std::u16string& path : options.Paths) {
    if (!IsThreadRunning()) break;
    run.StartPath = path.c_str();
    host.RunEngine(run);
    ranAPath = true;
  }
  if (ranAPath || !IsThreadRunning()) return;
  run.StartPath = nullptr;
  host.RunEngine(run);
}

// The end of the thread when a run was held back or completed: chain to the alternate screen
// saver, or leave the finished display.
void EndRun(DefragHost& host, const std::u16string& alternate) {
  if (!alternate.empty()) {
    host.ExitProcess(kAlternateExitCode);
    return;
  }
  FinishThread();
}

std::u16string LastRunText() {
  const uint32_t lowBits = static_cast<uint32_t>(NowSeconds());
  return FromUtf8(std::to_string(lowBits));
}

}  // namespace

int DefragThread(DefragHost& host) {
  FrontEndState& state = FrontEnd();
  StoreShared(&state.ThreadState, ThreadRunning);
  const std::u16string alternate = AlternateScreenSaver();
  StoreShared(&state.StatusBarMode, StatusBarModeOf(ReadSetting(u"StatusBar")));
  if (RunHeldBack()) {
    EndRun(host, alternate);
    return 0;
  }
  StoreShared(&state.DebugLevel, 1);
  const std::u16string commandLine = ReadSetting(u"CommandLine");
  const EngineOptions options = ParseOptions(SplitCommandLine(commandLine));
  ReportOptions(options);
  LogVersionAndDate();
  RunEngine(host, options);
  if (!IsThreadRunning()) {
    FinishThread();
    return 0;
  }
  WriteSetting(u"LastRun", LastRunText());
  EndRun(host, alternate);
  return 0;
}

void StartDefragThread(DefragHost& host) {
  host.StartThread([&host] { DefragThread(host); });
}

}  // namespace zorbinax
