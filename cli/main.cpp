// zorbinax [OPTIONS] [PATH...]: runs the engine from a terminal the way the screen saver would,
// on a machine file, FAT images or the demonstration machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_arguments.h"
#include "cli/cli_state.h"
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
constexpr int kExitStopped = 130;

// Only atomics are touched here. The handler is one-shot: a second Ctrl-C ends the process.
void OnInterrupt(int) {
  Cli().StopRequested.store(true);
  StopZorbinax(&FrontEnd().RunState, -1);
}

void InstallInterruptHandler() {
#ifdef _WIN32
  // The Windows C library resets a handler to the default once it has run, as SA_RESETHAND does.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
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
  const char* machineFile = std::getenv("ZORBINAX_MACHINE");
  if (machineFile != nullptr && *machineFile != '\0') {
    return LoadMachineFile(machineFile, options, error);
  }
  return MakeRunPlatform();  // the real drives on Windows, else the demonstration machine
}

void RunEngine(const ZChar* path, const EngineOptions& options, const MaskArray& excludes,
               const MaskArray& spaceHogs) {
  FrontEndState& state = FrontEnd();
  const EngineCallbacks& callbacks = state.Callbacks;
  RunZorbinax(path, options.Action, options.SpeedPercent, options.FreeSpacePercent, excludes.Get(),
              spaceHogs.Get(), &state.RunState, &state.RedrawRequest, callbacks.OnStatus,
              callbacks.OnMove, callbacks.OnAnalyze, callbacks.OnMessage, callbacks.OnPaintClusters,
              callbacks.OnResetDisplay, nullptr);
}

void RunAllPaths(const EngineOptions& options) {
  const MaskArray excludes(options.ExcludeMasks);
  const MaskArray spaceHogs(options.SpaceHogArgs);
  if (options.Paths.empty()) return RunEngine(nullptr, options, excludes, spaceHogs);
  for (const std::u16string& path : options.Paths) {
    if (Cli().StopRequested.load()) return;
    RunEngine(path.c_str(), options, excludes, spaceHogs);
  }
}

int ExitStatus() {
  if (Cli().StopRequested.load()) return kExitStopped;
  return Cli().ErrorReported ? kExitError : kExitDone;
}

int Main(const std::vector<std::string>& words) {
  CliArguments arguments;
  std::string error;
  if (!ParseCliArguments(words, &arguments, &error)) return UsageError(error);
  if (arguments.Help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitDone;
  }
  if (!arguments.Engine.Messages.empty()) {
    for (const std::string& message : arguments.Engine.Messages) {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
    return UsageError("invalid engine option");
  }
  std::unique_ptr<Platform> machine = MakeMachine(arguments, &error);
  if (machine == nullptr) {
    std::fprintf(stderr, "zorbinax: %s\n", error.c_str());
    return kExitError;
  }
  if (!error.empty()) std::fprintf(stderr, "zorbinax: %s\n", error.c_str());
  if (!SetUpCliFrontEnd(arguments)) {
    ReportCliError("not enough memory for a map of that size");
    return kExitError;
  }
  SetCurrentPlatform(machine.get());
  InstallInterruptHandler();
  RunAllPaths(arguments.Engine);
  SetCurrentPlatform(nullptr);
  Cli().Progress->Clear();
  error.clear();
  if (!arguments.JsonFile.empty() && !Cli().Json.Write(arguments.JsonFile, &error)) {
    ReportCliError(error);
  }
  return ExitStatus();
}

}  // namespace
}  // namespace zorbinax

int main(int argc, char** argv) {
  return zorbinax::Main(std::vector<std::string>(argv + 1, argv + argc));
}
