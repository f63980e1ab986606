// The one state of the zorbinax command line, and the engine callbacks that reach it. The
// callbacks are C function pointers, so they find everything here (and in FrontEnd(), whose
// run log, display hooks and shared integers the CLI shares with the screen saver): they run
// the screen saver's callbacks first, then add the CLI's progress line, summary, maps and JSON
// report.
//
// Threads: the engine calls the callbacks on the main thread; the stop handlers (run_stop.h)
// only touch atomics.
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/analysis_platform.h"
#include "cli/cli_arguments.h"
#include "cli/json_report.h"
#include "cli/map_picture.h"
#include "cli/progress_line.h"
#include "cli/volume_summary.h"
#include "screensaver/display_model.h"
#include "screensaver/log_sink.h"

namespace zorbinax {

// Standard output for the log (no time stamps; with --quiet only the errors and the recovery
// notices), the -l log file as well when one is set, and the progress line erased before each
// line when both share the terminal. A failed write to standard output stops the printing: a closed
// pipe stops the run as SIGPIPE would, any other failure makes the exit status 1.
class ConsoleLogSink : public LogSink {
 public:
  void Append(std::string_view entry) override;
  // A line for standard output alone (the summary), shown with --quiet and after a second
  // Ctrl-C too.
  void Print(std::string_view line);
  // True when an entry that is neither an error nor a notice would reach neither standard output
  // nor a log file.
  bool DropsEntries() const;

  ProgressLine* Progress = nullptr;  // erased before each line when set
  bool Quiet = false;
  bool ErrorEntry = false;    // the entry being logged is an error message (shown when quiet)
  bool NoticeEntry = false;   // a recovery notice: shown when quiet and after a second stop too
  bool OutputFailed = false;  // a write to standard output failed, not for a closed pipe

 private:
  bool stopped_ = false;
};

struct CliState {
  CliArguments Arguments;
  AnalysisPlatform* Machine = nullptr;
  std::map<std::string, std::string> HostPaths;  // volume ("C:") -> image or device
  std::unique_ptr<DisplayModel> Display;
  std::unique_ptr<ProgressLine> Progress;
  ConsoleLogSink Console;
  MapFileNames MapNames;
  JsonReport Json;
  bool MapBeforePending = false;  // the analysis of this volume ran, its map is not written yet
  bool ErrorReported = false;     // a level-0 or level-1 message, or a file the CLI could not write
  // Why the volume now run gets the analysis alone, though a writing action was asked for.
  std::string NotChanged;
  bool VolumeNotChanged = false;         // some volume did not get the action asked for
  std::vector<ZString> SkippedReadOnly;  // drive roots the engine skipped as read-only
  int FinishedVolumes = 0;
  VolumeSummary Summary;  // of the volume under way
  int64_t VolumeStartMs = 0;
  uint64_t MovedAtStart = 0;  // Machine->MovedClusters() when the volume began
  bool BeforeTaken = false;
};

CliState& Cli();

// Prepares the display (a surface of the map size), the progress line and the log sink (the log
// file appended to, after its header lines), and installs the callbacks below in
// FrontEnd().Callbacks. False when the map surface cannot be made.
bool SetUpCliFrontEnd(const CliArguments& arguments, AnalysisPlatform* machine);

// Reports a problem of the CLI itself on standard error; it makes the exit status 1.
void ReportCliError(const std::string& text);

// A headline of the CLI's own, shown and logged as the engine's are.
void ResetDisplayText(const std::string& text);
// A recovery notice as a headline: what an open finished, freed or left out of a volume reaches
// standard output with --quiet too.
void TellRecoveryNotice(const std::string& notice);
// --recover's whole output: the notices on standard output and, with -l, in the log, which
// opens with its header lines as a run's does.
void TellRecoveryNoticesAlone(const CliArguments& arguments,
                              const std::vector<std::string>& notices);

void CliOnStatus(DefragContext* context);
void CliOnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn);
void CliOnAnalyze(DefragContext* context, FileItem* item);
void CliOnMessage(int32_t level, FileItem* item, const char* format, ...);
void CliOnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn, int32_t colour);
void CliOnResetDisplay(const char* format, ...);

}  // namespace zorbinax
