// The summary's "moved" figure counts only the moves the file system carried out: the engine
// announces each move before it asks for it, so a refused one must not count.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/analysis_platform.h"
#include "cli/cli_state.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

TEST(MovedClustersTest, RefusedMovesAreNotCounted) {
  SimVolumeConfig config;
  config.clusters = 16384;
  auto owned = std::make_unique<SimVolume>(config);
  // The machine takes ownership below, and the platform then takes the machine. This pointer stays
  // usable for the fault and the observer as long as the platform lives.
  SimVolume* volume = owned.get();
  GeneratePopulation(*volume, GeneratorSettings(), 7);
  auto machine = std::make_unique<Machine>();
  machine->AddDrive(u"C:\\", std::move(owned));
  volume->InjectFault({.kind = SimFaultKind::FailWithError,
                       .point = SimFaultPoint::Move,
                       .nth = 5,
                       .repeat = true});
  uint64_t done = 0;
  uint64_t refused = 0;
  // Counts independently of the front end, from the volume's own result for each move: zero means
  // carried out, anything else refused.
  volume->SetMoveObserver(
      [&](const SimMoveRecord& move) { (move.result == 0 ? done : refused) += move.clusterCount; });

  AnalysisPlatform platform(std::move(machine));
  CliArguments arguments;
  arguments.Quiet = true;
  // The front end has to be set up before its callbacks are read and handed to the engine.
  ASSERT_TRUE(SetUpCliFrontEnd(arguments, &platform));
  SetCurrentPlatform(&platform);
  const EngineCallbacks& callbacks = FrontEnd().Callbacks;
  ::testing::internal::CaptureStdout();
  RunZorbinax(u"C:\\", arguments.Engine.Action, 100, 1.0, nullptr, nullptr, &FrontEnd().RunState,
              &FrontEnd().RedrawRequest, callbacks.OnStatus, callbacks.OnMove, callbacks.OnAnalyze,
              callbacks.OnMessage, callbacks.OnPaintClusters, callbacks.OnResetDisplay, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The platform is a local object, so the global pointer to it is cleared before it goes out of
  // scope.
  SetCurrentPlatform(nullptr);

  // Both kinds must have occurred. Without a refused move, a summary that counts announced moves
  // would pass as well.
  ASSERT_GT(done, 0u);
  ASSERT_GT(refused, 0u);
  // The summary's own counter and the printed line are checked separately, so an error in either
  // one shows.
  EXPECT_EQ(Cli().Summary.MovedClusters, done);
  EXPECT_NE(out.find("  moved: " + std::to_string(done) + " clusters ("), std::string::npos) << out;
}

}  // namespace
}  // namespace zorbinax
