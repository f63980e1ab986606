// The one state of the zorbinax command line, and the engine callbacks that reach it. The
// callbacks are C function pointers, so they find everything here (and in FrontEnd(), whose
// run log, display hooks and shared integers the CLI shares with the screen saver): they run
// the screen saver's callbacks first, then add the CLI's progress line, maps and JSON report.
//
// Threads: the engine calls the callbacks on the main thread; the Ctrl-C handler only touches
// StopRequested and FrontEnd().RunState, both atomic.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>

#include "cli/cli_arguments.h"
#include "cli/json_report.h"
#include "cli/map_picture.h"
#include "cli/progress_line.h"
#include "screensaver/display_model.h"
#include "screensaver/log_sink.h"

namespace zorbinax {

// Standard output for the log (no time stamps), the -l log file as well when one is set, and the
// progress line erased before each entry when both share the terminal.
class ConsoleLogSink : public LogSink {
 public:
  void Append(std::string_view entry) override;
  ProgressLine* Progress = nullptr;  // erased before each entry when set

 private:
  StreamLogSink out_{stdout};
};

struct CliState {
  CliArguments Arguments;
  std::unique_ptr<DisplayModel> Display;
  std::unique_ptr<ProgressLine> Progress;
  ConsoleLogSink Console;
  MapFileNames MapNames;
  JsonReport Json;
  bool MapBeforePending = false;  // the analysis of this volume ran, its map is not written yet
  bool ErrorReported = false;     // a level-0 or level-1 message, or a file the CLI could not write
  std::atomic<bool> StopRequested{false};
};

CliState& Cli();

// Prepares the display (a surface of the map size), the progress line and the log sink, and
// installs the callbacks below in FrontEnd().Callbacks.
// False when the map surface cannot be made.
bool SetUpCliFrontEnd(const CliArguments& arguments);

// Reports a problem of the CLI itself on standard error; it makes the exit status 1.
void ReportCliError(const std::string& text);

void CliOnStatus(DefragContext* context);
void CliOnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn);
void CliOnAnalyze(DefragContext* context, FileItem* item);
void CliOnMessage(int32_t level, FileItem* item, const char* format, ...);
void CliOnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn, int32_t colour);
void CliOnResetDisplay(const char* format, ...);

}  // namespace zorbinax
