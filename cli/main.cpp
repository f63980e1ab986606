// zorbinax [OPTIONS] [IMAGE | PATH]...: runs the engine from a terminal the way the screen saver
// would, on a machine file, FAT images or the demonstration machine.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/host_environment.h"
#include "base/utf.h"
#include "cli/analysis_platform.h"
#include "cli/cli_arguments.h"
#include "cli/cli_state.h"
#include "cli/path_checks.h"
#include "cli/program_arguments.h"
#include "cli/run_stop.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/platform.h"
#include "screensaver/mask_array.h"
#include "zorbinax/zorbinax.h"

// For builds with the leak checker: the font library keeps its configuration and font patterns
// until the process ends; they are not ours to free.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace zorbinax {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
constexpr int32_t kActionAnalyse = 0;

// A standard descriptor the caller left closed would be taken by the next file opened, an image
// among them, and the output meant for it would be written into that file: each one gets
// /dev/null instead. False when one cannot be given it. A closed standard output counts as a
// failed write.
bool OpenClosedStandardDescriptors() {
#ifndef _WIN32  // Windows opens images as handles of their own, never as C descriptors
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
    if (fd == STDOUT_FILENO) Cli().Console.OutputFailed = true;
  }
#endif
  return true;
}

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "zorbinax: %s\nTry 'zorbinax --help' for the options.\n", reason.c_str());
  return kExitUsage;
}

// --machine, else --image, else ZORBINAX_MACHINE, else the native platform (Windows) or the
// demonstration machine.
std::unique_ptr<Platform> MakeMachine(const CliArguments& arguments, std::string* error) {
  MachineOptions options;
  options.dryRun = arguments.DryRun;
  if (!arguments.MachineFile.empty()) return LoadMachineFile(arguments.MachineFile, options, error);
  if (!arguments.Images.empty()) return MakeImageMachine(arguments.Images, options, error);
  std::string machineFile;
  if (HostEnvironmentVariable("ZORBINAX_MACHINE", &machineFile) && !machineFile.empty()) {
    return LoadMachineFile(machineFile, options, error);
  }
  return MakeRunPlatform();  // the real drives on Windows, else the demonstration machine
}

struct EngineRun {
  const EngineOptions& Options;
  const MaskArray& Excludes;
  const MaskArray& SpaceHogs;
};

void RunEngine(const EngineRun& run, const ZChar* path, int32_t action) {
  FrontEndState& state = FrontEnd();
  const EngineCallbacks& callbacks = state.Callbacks;
  const EngineOptions& options = run.Options;
  Cli().Machine->ReportEveryVolumeWritable(action == kActionAnalyse);
  RunZorbinax(path, action, options.SpeedPercent, options.FreeSpacePercent, run.Excludes.Get(),
              run.SpaceHogs.Get(), &state.RunState, &state.RedrawRequest, callbacks.OnStatus,
              callbacks.OnMove, callbacks.OnAnalyze, callbacks.OnMessage, callbacks.OnPaintClusters,
              callbacks.OnResetDisplay, nullptr);
  Cli().Machine->ReportEveryVolumeWritable(false);
}

// A volume that may not be written gets the analysis alone, with the reason in its summary.
void AnalyseUnchanged(const EngineRun& run, const ZChar* path, const std::string& reason) {
  CliState& cli = Cli();
  cli.NotChanged = reason;
  cli.VolumeNotChanged = true;
  RunEngine(run, path, kActionAnalyse);
  cli.NotChanged.clear();
}

// One path (or all volumes for null). The engine skips read-only drives when it walks them and
// would run a writing action on a path whose volume refuses every move: the CLI analyses such
// volumes instead and says why they were not changed.
void RunPath(const EngineRun& run, const ZChar* path) {
  CliState& cli = Cli();
  const int32_t action = run.Options.Action;
  if (path != nullptr && action != kActionAnalyse) {
    ZString root;
    const std::string reason = cli.Machine->VolumePathName(path, &root) == 0
                                   ? cli.Machine->WriteRefusal(root)
                                   : std::string();
    if (!reason.empty()) {
      ResetDisplayText("Not changing disk '" + ToUtf8(root) + "': " + reason +
                       "; it is analysed read-only.");
      return AnalyseUnchanged(run, path, reason);
    }
  }
  cli.SkippedReadOnly.clear();
  RunEngine(run, path, action);
  const std::vector<ZString> skipped = cli.SkippedReadOnly;
  for (const ZString& root : skipped) {
    if (StopSignal() != 0) return;
    AnalyseUnchanged(run, root.c_str(), cli.Machine->WriteRefusal(root));
  }
}

void RunAllPaths(const EngineOptions& options) {
  const MaskArray excludes(options.ExcludeMasks);
  const MaskArray spaceHogs(options.SpaceHogArgs);
  const EngineRun run{options, excludes, spaceHogs};
  if (options.Paths.empty()) return RunPath(run, nullptr);
  for (const std::u16string& path : options.Paths) {
    if (StopSignal() != 0) return;
    RunPath(run, path.c_str());
  }
}

// A volume that stopped writing during the run (a failed write, another program writing it)
// says so only through failed moves, which are not errors to the engine: its reason comes here,
// after the run has closed the volume.
void ReportRunFaults(const Platform& platform) {
  const auto* machine = dynamic_cast<const Machine*>(&platform);
  if (machine == nullptr) return;
  for (const std::string& fault : machine->RunFaults()) ReportCliError(fault);
}

// The JSON report when one was asked for, unless a second stop hurries the end; false when it
// could not be written (the reason is reported).
bool WriteJsonReport(const CliArguments& arguments) {
  std::string error;
  if (arguments.JsonFile.empty() || Hurry() || Cli().Json.Write(arguments.JsonFile, &error)) {
    return true;
  }
  ReportCliError(error);
  return false;
}

int ExitStatus() {
  const CliState& cli = Cli();
  if (StopSignal() != 0) return kExitSignalBase + StopSignal();
  const bool failed = cli.ErrorReported || cli.Console.OutputFailed || cli.VolumeNotChanged ||
                      cli.FinishedVolumes == 0;
  return failed ? kExitError : kExitDone;
}

int Main(const std::vector<std::string>& words) {
  if (!OpenClosedStandardDescriptors()) return kExitError;
  CliArguments arguments;
  std::string error;
  if (!ParseCliArguments(words, &arguments, &error)) return UsageError(error);
  if (arguments.Help || arguments.Version) {
    std::fputs(arguments.Help ? UsageText().c_str() : VersionText().c_str(), stdout);
    const bool written = std::fflush(stdout) == 0 && !Cli().Console.OutputFailed;
    return written ? kExitDone : kExitError;
  }
  if (!arguments.Engine.Messages.empty()) {
    for (const std::string& message : arguments.Engine.Messages) {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
    return UsageError("invalid engine option");
  }
  if (!CheckRunPaths(arguments, &error)) return UsageError(error);
  InstallStopHandlers();
  std::unique_ptr<Platform> machine = MakeMachine(arguments, &error);
  if (machine == nullptr) {
    std::fprintf(stderr, "zorbinax: %s\n", error.c_str());
    return kExitError;
  }
  if (!error.empty()) std::fprintf(stderr, "zorbinax: %s\n", error.c_str());
  const Platform& machineView = *machine;  // for the volumes' run faults after the run
  AnalysisPlatform platform(std::move(machine));
  // Opening the images has finished what interrupted runs left; the notices say what was done,
  // the note above what could not be.
  const std::vector<std::string> notices = platform.RecoveryNotices();
  Cli().Json.SetRecoveryNotices(notices);
  if (arguments.Recover) {
    TellRecoveryNoticesAlone(arguments, notices);
    const bool written = WriteJsonReport(arguments);
    // A stop (a closed pipe among them) may have kept the notices from the user: as for a run.
    if (StopSignal() != 0) return kExitSignalBase + StopSignal();
    return error.empty() && written && !Cli().Console.OutputFailed ? kExitDone : kExitError;
  }
  Cli().HostPaths = VolumeHostPaths(arguments);
  if (!SetUpCliFrontEnd(arguments, &platform)) {
    ReportCliError("not enough memory for a map of that size");
    return kExitError;
  }
  SetCurrentPlatform(&platform);
  for (const std::string& notice : notices) TellRecoveryNotice(notice);
  RunAllPaths(arguments.Engine);
  SetCurrentPlatform(nullptr);
  Cli().Progress->Clear();
  ReportRunFaults(machineView);
  if (Cli().FinishedVolumes == 0 && StopSignal() == 0) ReportCliError("no volume was processed");
  WriteJsonReport(arguments);
  return ExitStatus();
}

}  // namespace
}  // namespace zorbinax

int main(int argc, char** argv) {
  return zorbinax::Main(zorbinax::ProgramArguments(argc, argv));
}
