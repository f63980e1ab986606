// The screen saver logs what opening its machine's images finished of an interrupted run, before
// the run's first entry.
#include <gtest/gtest.h>

#include <algorithm>

#include "fatimage/fat_fixture.h"
#include "front_end_fixture.h"
#include "screensaver/defrag_thread.h"

namespace zorbinax {
namespace {

using SaverRecoveryNotesTest = FrontEndTest;

TEST_F(SaverRecoveryNotesTest, TheFinishedWorkOfAnInterruptedRunIsLoggedFirst) {
  if (!test::HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  test::ScratchDir dir;
  const std::string image = dir.Path("cut.img"), machine = dir.Path("machine.json");
  test::MakeFragmentedImage(image, {16, 8192, 2, 60, 3000, false});
  std::unique_ptr<FatVolume> volume = test::OpenVolume(image);
  ASSERT_TRUE(volume);
  volume->device().SetWriteBudget(100);
  const uint64_t startMs = test::NowMs();
  ASSERT_EQ(test::RunEngine(std::move(volume), 5).size(), 1u) << "the run was not cut short";
  const uint64_t endMs = test::NowMs();
  std::ofstream(machine) << R"({"drives": [{"mount": "C:\\", "type": "fixed", "volume":
      {"fs": "fat", "image": ")"
                         << image << R"("}}]})";
  setenv("ZORBINAX_MACHINE", machine.c_str(), 1);
  EngineRun run;
  run.StartPath = u"C:";
  run.Action = 0;
  SystemDefragHost().RunEngine(run);
  SystemDefragHost().RunEngine(run);
  unsetenv("ZORBINAX_MACHINE");

  const std::vector<std::string>& entries = log.entries;
  ASSERT_FALSE(entries.empty());
  const std::string notice = "Disk 'C:\\': ";
  EXPECT_EQ(test::AfterRunName(entries[0].substr(notice.size()), startMs, endMs)
                .find(" was found and its work finished: "),
            0u)
      << entries[0];
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [&](const std::string& entry) { return entry.rfind(notice, 0) == 0; }),
            1)
      << "told at the second run too";
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Finished."), 2);
}

}  // namespace
}  // namespace zorbinax
