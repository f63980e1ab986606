// The CLI's state and its engine callbacks: the screen saver's callbacks, then progress, maps
// and the JSON report.
#include "cli/cli_state.h"

#include <unistd.h>

#include <cstdio>

#include "base/run_state.h"
#include "screensaver/engine_text.h"
#include "screensaver/run_log.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kPhaseAnalyze = 1;
constexpr int32_t kPhaseFinished = 7;
constexpr int32_t kErrorLevel = 1;  // levels 0 and 1 make the exit status 1

ProgressView ViewOf(const DisplayModel& display) {
  const ProgressBookkeeping progress = display.Progress();
  ProgressView view;
  view.Drive = display.Line(0);
  view.Phase = display.Line(1);
  view.Done = progress.ProgressDone;
  view.Total = progress.ProgressTotal;
  view.File = display.Line(4);
  return view;
}

// After every callback: repeats a stop that came before RunZorbinax reset RunState, and redraws
// the progress line when it is due.
void Tick() {
  CliState& cli = Cli();
  int32_t* runState = &FrontEnd().RunState;
  if (cli.StopRequested.load() && LoadShared(runState) == RunStateRunning) {
    StopZorbinax(runState, -1);
  }
  const int64_t now = FrontEnd().Clock->NowMs();
  if (cli.Progress->Due(now)) cli.Progress->Show(ViewOf(*cli.Display), now);
}

void WriteMap(const DefragContext& context, const std::string& base, const std::string& when) {
  CliState& cli = Cli();
  std::string error;
  const std::string path = cli.MapNames.FileFor(base, VolumeLabel(context.VolumeRoot), &error);
  if (!error.empty()) ReportCliError(error);
  const std::string title = Utf8OrEmpty(context.VolumeRoot) + "  " + when;
  const int band = MapTopMargin(LoadShared(&FrontEnd().DebugLevel));
  std::unique_ptr<Surface> picture;
  cli.Display->VisitSurface([&](const Surface* map) {
    if (map != nullptr) picture = MapPicture(*map, band, title, SystemTextRenderer());
  });
  error.clear();
  if (picture == nullptr) {
    ReportCliError("not enough memory for the map " + path);
  } else if (!WritePng(*picture, path, &error)) {
    ReportCliError("cannot write the map " + path + ": " + error);
  }
}

// Every -l in order, as the option string has it: each named log starts afresh, the last holds.
void ApplyLogPaths(const EngineOptions& options) {
  for (const LogPathChange& change : options.LogPathChanges) StartLogAt(change.Path);
}

}  // namespace

void ConsoleLogSink::Append(std::string_view entry) {
  if (Progress != nullptr) Progress->Clear();
  out_.Append(entry);
  if (!FrontEnd().LogPath.empty()) LogFileSink().Append(entry);
}

CliState& Cli() {
  static CliState state;
  return state;
}

bool SetUpCliFrontEnd(const CliArguments& arguments) {
  CliState& cli = Cli();
  FrontEndState& state = FrontEnd();
  cli.Arguments = arguments;
  StoreShared(&state.DebugLevel, arguments.Engine.DebugLevel);
  ApplyLogPaths(arguments.Engine);
  cli.Progress =
      std::make_unique<ProgressLine>(stderr, ProgressLine::ModeFor(stderr, arguments.Quiet));
  cli.Console.Progress = isatty(fileno(stdout)) ? cli.Progress.get() : nullptr;
  state.Log = &cli.Console;
  cli.Display = std::make_unique<DisplayModel>(SystemTextRenderer());
  InstallDisplay(cli.Display.get());
  state.Callbacks = {CliOnStatus,  CliOnMove,          CliOnAnalyze,
                     CliOnMessage, CliOnPaintClusters, CliOnResetDisplay};
  return cli.Display->MakeSurface(arguments.MapWidth, arguments.MapHeight);
}

void ReportCliError(const std::string& text) {
  CliState& cli = Cli();
  if (cli.Progress != nullptr) cli.Progress->Clear();
  std::fprintf(stderr, "zorbinax: %s\n", text.c_str());
  cli.ErrorReported = true;
}

void CliOnStatus(DefragContext* context) {
  CliState& cli = Cli();
  // The first phase change after the analysis (phase 7 after an analysis alone).
  if (context != nullptr && cli.MapBeforePending && context->StatusPhase != kPhaseAnalyze) {
    cli.MapBeforePending = false;
    WriteMap(*context, cli.Arguments.MapBefore, "after analysis");
  }
  OnStatus(context);
  if (context == nullptr) return;
  cli.Progress->PhaseChanged(ViewOf(*cli.Display));
  if (context->StatusPhase == kPhaseAnalyze)
    cli.MapBeforePending = !cli.Arguments.MapBefore.empty();
  if (context->StatusPhase == kPhaseFinished) {
    // The item tree is still there: take what the JSON report needs now.
    if (!cli.Arguments.JsonFile.empty()) cli.Json.AddVolume(*context);
    if (!cli.Arguments.MapAfter.empty()) WriteMap(*context, cli.Arguments.MapAfter, "finished");
  }
  Tick();
}

void CliOnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn) {
  OnMove(item, clusters, fromLcn, toLcn, vcn);
  Tick();
}

void CliOnAnalyze(DefragContext* context, FileItem* item) {
  OnAnalyze(context, item);
  Tick();
}

void CliOnMessage(int32_t level, FileItem* item, const char* format, ...) {
  if (level <= kErrorLevel) Cli().ErrorReported = true;
  va_list args;
  va_start(args, format);
  OnMessageV(level, item, format, args);
  va_end(args);
  Tick();
}

void CliOnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn,
                        int32_t colour) {
  OnPaintClusters(context, firstLcn, endLcn, colour);
  Tick();
}

void CliOnResetDisplay(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OnResetDisplayV(format, args);
  va_end(args);
  Tick();
}

}  // namespace zorbinax
