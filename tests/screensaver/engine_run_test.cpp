// The real host runs the engine with the front end's callbacks: phase entries and the final
// report of a small simulated volume reach the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "front_end_fixture.h"
#include "screensaver/defrag_thread.h"

namespace zorbinax {
namespace {

namespace fs = std::filesystem;

using EngineRunTest = FrontEndTest;

TEST_F(EngineRunTest, AnalysisOfASimulatedVolumeEndsWithTheReport) {
  const fs::path machine = fs::path(testing::TempDir()) / "engine_run_machine.json";
  std::ofstream(machine) << R"({"windir": "C:\\WINDOWS", "drives": [{"mount": "C:\\",
      "type": "fixed", "volume": {"fs": "sim", "flavour": "ntfs", "clusters": 4000,
      "clusterBytes": 4096, "seed": 7}}]})";
  setenv("ZORBINAX_MACHINE", machine.c_str(), 1);
  EngineRun run;
  run.StartPath = u"C:";
  run.Action = 0;
  SystemDefragHost().RunEngine(run);
  unsetenv("ZORBINAX_MACHINE");
  fs::remove(machine);

  const std::vector<std::string>& entries = log.entries;
  const auto finished = std::find(entries.begin(), entries.end(), "Finished.");
  ASSERT_NE(finished, entries.end());
  EXPECT_NE(std::find(entries.begin(), finished, "Phase 1: Analyze"), finished);
  ASSERT_NE(finished + 1, entries.end());
  EXPECT_EQ(finished[1], "- Total disk space: 16384000 bytes, 4000 clusters");
  EXPECT_EQ(entries.back().rfind("  ", 0), 0u) << entries.back();
}

}  // namespace
}  // namespace zorbinax
