/*
 * Runs the engine once against a machine built on an image and turns what it reports into test
 * results. The machine is the current platform during the run, while plain callbacks gather moves
 * and messages in shared variables. These are reset before each run, so two runs must not overlap.
 */
#include "fatimage/image_action_run.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>

#include "base/message_format.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/platform.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::test {
namespace {

// The engine's callbacks are plain functions: what they saw of the run under way.
uint64_t movesSeen = 0;
std::string problems;

void CountMove(FileItem*, uint64_t, uint64_t, uint64_t, uint64_t) {
  ++movesSeen;
}

void KeepProblems(int32_t level, FileItem*, const char* format, ...) {
  if (level > 1 || !format) return;
  va_list args;
  va_start(args, format);
  problems += RenderMessage(format, args) + "\n";
  va_end(args);
}

}  // namespace

uint64_t RunActionOnImage(const std::string& image, int32_t action, bool dryRun) {
  std::string error;
  MachineOptions options;
  options.dryRun = dryRun;
  std::unique_ptr<Platform> machine = MakeImageMachine({{image, ""}}, options, &error);
  if (!machine) {
    ADD_FAILURE() << error;
    return 0;
  }
  SetCurrentPlatform(machine.get());
  int32_t runState = 0, redraw = 0;
  movesSeen = 0;
  problems.clear();
  RunZorbinax(nullptr, action, 100, 1.0, nullptr, nullptr, &runState, &redraw, nullptr, CountMove,
              nullptr, KeepProblems, nullptr, nullptr, nullptr);
  // The platform was set as a bare pointer, so it is withdrawn before the machine is destroyed at
  // the return.
  SetCurrentPlatform(nullptr);
  EXPECT_EQ(runState, 2);
  EXPECT_EQ(problems, "");
  return movesSeen;
}

}  // namespace zorbinax::test
