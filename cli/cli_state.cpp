// The CLI's state and its engine callbacks: the screen saver's callbacks, then progress, the
// per-volume summary, maps and the JSON report.
#include "cli/cli_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/message_format.h"
#include "base/run_state.h"
#include "cli/run_stop.h"
#include "screensaver/engine_text.h"
#include "screensaver/run_log.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Turns engine callbacks into terminal output, log lines, map pictures and JSON, all through the
// one CliState that Cli() returns. SetUpCliFrontEnd has to run before the engine does, because the
// callbacks use Progress, Display and Machine unchecked. CliOnStatus drives a volume: phase 1
// starts a fresh summary, the first other phase takes the before figures, and phase 7 takes the
// after figures, prints the summary and feeds the JSON report and the map. The remaining callbacks
// forward to the screen saver's handlers and then let Tick repeat an early stop and redraw the
// progress line.
constexpr int32_t kPhaseAnalyze = 1;
constexpr int32_t kPhaseFinished = 7;
constexpr int32_t kErrorLevel = 1;  // levels 0 and 1 make the exit status 1
// The engine's headline for a drive it skips as read-only; the CLI shows the real reason.
constexpr std::string_view kReadOnlyHeadline = "Ignoring disk '%S' because it is read-only.";

// Reads the display model, not the engine's context, so the screen saver's callback must have
// updated the model first.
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

// Repeats a stop that came before RunZorbinax reset RunState.
void RepeatStop() {
  int32_t* runState = &FrontEnd().RunState;
  // Once the state has left RunStateRunning, later callbacks do not ask for the stop again.
  if (StopSignal() != 0 && LoadShared(runState) == RunStateRunning) StopZorbinax(runState, -1);
}

// After every callback: RepeatStop, and the progress line redrawn when it is due.
void Tick() {
  CliState& cli = Cli();
  RepeatStop();
  // Leaving here spares a clock read per callback when no progress is shown.
  if (cli.Progress->Off()) return;
  const int64_t now = FrontEnd().Clock->NowMs();
  if (cli.Progress->Due(now)) cli.Progress->Show(ViewOf(*cli.Display), now);
}

// Pictures the surface as it stands at the call, so the moment of calling decides whether it is
// the map before or after the run.
void WriteMap(const DefragContext& context, const std::string& base, const std::string& when) {
  CliState& cli = Cli();
  if (Hurry()) return;
  std::string error;
  const std::string path = cli.MapNames.FileFor(base, VolumeLabel(context.VolumeRoot), &error);
  // A naming error does not end the function: the picture is still written to the path that came
  // back.
  if (!error.empty()) ReportCliError(error);
  MapCaption caption;
  const VolumeSummary& summary = cli.Summary;
  const std::string what =
      summary.HostPath.empty() ? summary.Volume : summary.HostPath + " (" + summary.Volume + ")";
  caption.Title = MapTitle(what, when, summary.Action, context);
  caption.HasMftZone = context.HasNtfsData != 0;
  // SetUpCliFrontEnd sized the surface with the band for the same debug level; the two must agree.
  const int band = MapTopMargin(LoadShared(&FrontEnd().DebugLevel));
  std::unique_ptr<Surface> picture;
  // The picture is composed during the visit and written to disk after it. A null map leaves
  // picture null, which the check below reports.
  cli.Display->VisitSurface([&](const Surface* map) {
    if (map != nullptr) picture = MapPicture(*map, band, caption, SystemTextRenderer());
  });
  error.clear();
  if (picture == nullptr) {
    ReportCliError("not enough memory for the map " + path);
  } else if (!WritePng(*picture, path, &error)) {
    ReportCliError("cannot write the map " + path + ": " + error);
  }
}

// "zorbinax --image 'my disk.img' -a 3" as the log shows it: words with blanks or shell
// characters in single quotes.
std::string QuotedCommandLine(const std::vector<std::string>& words) {
  std::string line = "zorbinax";
  for (const std::string& word : words) {
    // An empty word is not plain, so it shows up as a pair of quotes instead of vanishing.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) {
      line += " " + word;
      continue;
    }
    line += " '";
    // A shell cannot escape a quote inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "'";
  }
  return line;
}

// The log is appended to; each run opens with the version, the date and the command line.
void StartLog(const CliArguments& arguments) {
  FrontEndState& state = FrontEnd();
  // Set even when empty, since ConsoleLogSink tests this path to decide whether entries go to a
  // file.
  state.LogPath = arguments.LogFile;
  if (state.LogPath.empty()) return;
  const std::tm local = LocalTimeOf(SecondsOf(state.Clock->NowMs()));
  LogFileSink().Append("Zorbinax v3.16");
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 are logged as 2000 and 01.
  LogFileSink().Append(RenderMessageF(
      "Date: %04lu/%02lu/%02lu", static_cast<uint32_t>(local.tm_year + 1900),
      static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday)));
  LogFileSink().Append("Command line: " + QuotedCommandLine(arguments.Words));
}

// True when both streams are one file: the log lines on standard output already show the
// phases, so the progress must not repeat them.
bool SameFile(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  // Device and inode together identify a file. If either fstat fails, the streams count as
  // different.
  return fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void BeginVolume(const DefragContext& context) {
  CliState& cli = Cli();
  VolumeSummary& summary = cli.Summary;
  summary = VolumeSummary();
  summary.Volume = Utf8OrEmpty(context.VolumeRoot);
  const auto host = cli.HostPaths.find(summary.Volume);
  if (host != cli.HostPaths.end()) summary.HostPath = host->second;
  // The engine counts actions from 0 and the summary from 1, so an analysis alone (0) is reported
  // as 1.
  summary.Action = cli.Arguments.Engine.Action + 1;
  summary.DryRun = cli.Arguments.DryRun;
  // AnalyseUnchanged in main.cpp sets the reason before the run and clears it afterwards, so it
  // has to be copied here.
  summary.NotChanged = cli.NotChanged;
  cli.VolumeStartMs = FrontEnd().Clock->NowMs();
  // FinishVolume subtracts this from the later count: 500 now and 800 then give 300 clusters for
  // this volume.
  cli.MovedAtStart = cli.Machine->MovedClusters();
  cli.BeforeTaken = false;
  cli.MapBeforePending = !cli.Arguments.MapBefore.empty();
}

void FinishVolume(const DefragContext& context) {
  CliState& cli = Cli();
  VolumeSummary& summary = cli.Summary;
  summary.After = FiguresOf(context);
  if (!cli.BeforeTaken) summary.Before = summary.After;
  summary.ClusterBytes = context.ClusterBytes;
  summary.MovedClusters = cli.Machine->MovedClusters() - cli.MovedAtStart;
  summary.ElapsedSeconds =
      static_cast<double>(FrontEnd().Clock->NowMs() - cli.VolumeStartMs) / 1000.0;
  summary.Stopped = StopSignal() != 0;
  ++cli.FinishedVolumes;
  for (const std::string& line : SummaryLines(summary)) cli.Console.Print(line);
  // A second stop still gets the summary printed above, but no JSON entry and no map.
  if (Hurry()) return;
  // The item tree is still there: take what the JSON report needs now.
  if (!cli.Arguments.JsonFile.empty()) cli.Json.AddVolume(context, SummaryJson(summary));
  if (!cli.Arguments.MapAfter.empty()) WriteMap(context, cli.Arguments.MapAfter, "finished");
}

}  // namespace

void ConsoleLogSink::Append(std::string_view entry) {
  if (!FrontEnd().LogPath.empty()) LogFileSink().Append(entry);
  // The file above gets every entry; these flags govern standard output alone. A notice passes
  // both Quiet and Hurry, an error passes Quiet only.
  if (NoticeEntry || ((!Quiet || ErrorEntry) && !Hurry())) Print(entry);
}

bool ConsoleLogSink::DropsEntries() const {
  // Must stay in step with Append, because CliOnStatus skips rendering the final report on the
  // strength of this answer.
  return FrontEnd().LogPath.empty() && (Quiet || Hurry() || stopped_);
}

void ConsoleLogSink::Print(std::string_view line) {
  if (stopped_) return;
  if (Progress != nullptr) Progress->Clear();
  std::string text(line);
  text += '\n';
  // Cleared so that an EPIPE left by some earlier call is not taken for the cause of this failure.
  errno = 0;
  // Flushing each line makes a failed write show up here, at the line concerned, and not at exit.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return;
  }
  stopped_ = true;
  if (errno == EPIPE) {
    // Main's ExitStatus then returns 128 plus the signal number, where OutputFailed gives 1.
    RequestStop(SIGPIPE);
  } else {
    OutputFailed = true;
  }
}

CliState& Cli() {
  // Built on first use, which can precede SetUpCliFrontEnd: main.cpp may set Console.OutputFailed
  // before it parses the arguments.
  static CliState state;
  return state;
}

bool SetUpCliFrontEnd(const CliArguments& arguments, AnalysisPlatform* machine) {
  CliState& cli = Cli();
  FrontEndState& state = FrontEnd();
  cli.Arguments = arguments;
  // Not owned: the platform must outlive the run.
  cli.Machine = machine;
  StoreShared(&state.DebugLevel, arguments.Engine.DebugLevel);
  StartLog(arguments);
  ProgressLine::Mode mode = ProgressLine::ModeFor(stderr, arguments.Quiet);
  cli.Progress = std::make_unique<ProgressLine>(stderr, mode, !SameFile(stdout, stderr));
  // Only a standard output on a terminal can collide with the progress line, so redirected output
  // never erases it.
  cli.Console.Progress = isatty(fileno(stdout)) ? cli.Progress.get() : nullptr;
  cli.Console.Quiet = arguments.Quiet;
  state.Log = &cli.Console;
  cli.Display = std::make_unique<DisplayModel>(SystemTextRenderer());
  InstallDisplay(cli.Display.get());
  state.Callbacks = {CliOnStatus,  CliOnMove,          CliOnAnalyze,
                     CliOnMessage, CliOnPaintClusters, CliOnResetDisplay};
  const int band = MapTopMargin(arguments.Engine.DebugLevel);
  const int surfaceHeight =
      MapSurfaceHeight(arguments.MapWidth, arguments.MapHeight, band, SystemTextRenderer());
  return cli.Display->MakeSurface(arguments.MapWidth, surfaceHeight);
}

void ReportCliError(const std::string& text) {
  CliState& cli = Cli();
  // Progress is still null when --recover reports a failed JSON file, as that path skips
  // SetUpCliFrontEnd.
  if (cli.Progress != nullptr) cli.Progress->Clear();
  std::fprintf(stderr, "zorbinax: %s\n", text.c_str());
  cli.ErrorReported = true;
}

void ResetDisplayText(const std::string& text) {
  // Passed as an argument, not as the format, so that a percent sign in a path or reason is
  // printed as it is.
  OnResetDisplay("%s", text.c_str());
}

void TellRecoveryNotice(const std::string& notice) {
  ConsoleLogSink& console = Cli().Console;
  console.NoticeEntry = true;
  ResetDisplayText(notice);
  // Left set, the flag would let ordinary entries through --quiet.
  console.NoticeEntry = false;
}

void TellRecoveryNoticesAlone(const CliArguments& arguments,
                              const std::vector<std::string>& notices) {
  StartLog(arguments);
  ConsoleLogSink& console = Cli().Console;
  console.NoticeEntry = true;
  // Goes straight to the sink, since no display or callbacks are installed on this path.
  for (const std::string& notice : notices) console.Append(notice);
  console.NoticeEntry = false;
}

void CliOnStatus(DefragContext* context) {
  CliState& cli = Cli();
  // Runs before the new phase reaches the display, so the before map shows the analysis result.
  // After an analysis alone, phase 7 passes here first and then reaches FinishVolume, which gives
  // before and after figures from the same state.
  if (context != nullptr && context->StatusPhase != kPhaseAnalyze && !cli.BeforeTaken) {
    // The first phase change after the analysis (phase 7 after an analysis alone).
    cli.BeforeTaken = true;
    cli.Summary.Before = FiguresOf(*context);
    if (cli.MapBeforePending) WriteMap(*context, cli.Arguments.MapBefore, "after analysis");
    cli.MapBeforePending = false;
  }
  if (context != nullptr && context->StatusPhase == kPhaseAnalyze) BeginVolume(*context);
  // The log side renders the final report, three walks of the whole item tree: not when its
  // lines would go nowhere.
  if (cli.Console.DropsEntries()) {
    cli.Display->StatusChanged(context);
  } else {
    OnStatus(context);
  }
  if (context == nullptr) return;
  cli.Progress->PhaseChanged(ViewOf(*cli.Display));
  // Comes after OnStatus, so the summary is printed below the final report.
  if (context->StatusPhase == kPhaseFinished) FinishVolume(*context);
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
  CliState& cli = Cli();
  // Set ahead of the level filter, so an error that is not shown still changes the exit status.
  if (level <= kErrorLevel) cli.ErrorReported = true;
  // A message the level filter drops changes nothing on screen: no clock read for it.
  if (!MessagePasses(level)) {
    RepeatStop();
    return;
  }
  // The sink receives text without a level, so this flag tells it about errors for the length of
  // the call.
  cli.Console.ErrorEntry = level <= kErrorLevel;
  va_list args;
  va_start(args, format);
  OnMessageV(level, item, format, args);
  va_end(args);
  cli.Console.ErrorEntry = false;
  Tick();
}

void CliOnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn,
                        int32_t colour) {
  OnPaintClusters(context, firstLcn, endLcn, colour);
  Tick();
}

void CliOnResetDisplay(const char* format, ...) {
  CliState& cli = Cli();
  va_list args;
  va_start(args, format);
  // Compares the text, not the pointer. Null is tested first because a string_view cannot be made
  // from it.
  if (format != nullptr && format == kReadOnlyHeadline) {
    // The engine's only argument here is the drive root.
    const ZString root = ZString(va_arg(args, const ZChar*));
    // RunPath in main.cpp reads this list after the engine returns and analyses each drive in it.
    cli.SkippedReadOnly.push_back(root);
    ResetDisplayText("Not changing disk '" + Utf8OrEmpty(root.c_str()) +
                     "': " + cli.Machine->WriteRefusal(root) + "; it is analysed read-only.");
  } else {
    OnResetDisplayV(format, args);
  }
  va_end(args);
  Tick();
}

}  // namespace zorbinax
