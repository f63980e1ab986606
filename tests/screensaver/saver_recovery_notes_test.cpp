// The screen saver logs what opening its machine's images finished of an interrupted run, before
// the run's first entry.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/run_state.h"
#include "fatimage/fat_fixture.h"
#include "front_end_fixture.h"
#include "screensaver/defrag_thread.h"

namespace zorbinax {
namespace {

// A FAT image whose run was cut short, named by the machine file ZORBINAX_MACHINE points at.
class SaverRecoveryNotesTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    if (!test::HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
    const std::string image = dir.Path("cut.img"), machine = dir.Path("machine.json");
    test::MakeFragmentedImage(image, {16, 8192, 2, 60, 3000, false});
    std::unique_ptr<FatVolume> volume = test::OpenVolume(image);
    ASSERT_TRUE(volume);
    volume->device().SetWriteBudget(100);
    startMs = test::NowMs();
    ASSERT_EQ(test::RunEngine(std::move(volume), 5).size(), 1u) << "the run was not cut short";
    endMs = test::NowMs();
    std::ofstream(machine) << R"({"drives": [{"mount": "C:\\", "type": "fixed", "volume":
      {"fs": "fat", "image": ")"
                           << image << R"("}}]})";
    setenv("ZORBINAX_MACHINE", machine.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORBINAX_MACHINE");
    FrontEndTest::TearDown();
  }

  // One recovery notice, naming the stopped run, before the engine's first entry; and the
  // number of engine runs that reached their end.
  void ExpectNoticeFirstAndOnce(int finishedRuns) {
    const std::vector<std::string>& entries = log.entries;
    const std::string notice = "Disk 'C:\\': ";
    const auto first = std::find_if(entries.begin(), entries.end(), [&](const std::string& entry) {
      return entry.rfind(notice, 0) == 0;
    });
    ASSERT_NE(first, entries.end()) << "no recovery notice";
    EXPECT_EQ(test::AfterRunName(first->substr(notice.size()), startMs, endMs)
                  .find(" was found and its work finished: "),
              0u)
        << *first;
    EXPECT_EQ(std::find(entries.begin(), first, "Phase 1: Analyze"), first) << "logged late";
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const std::string& entry) { return entry.rfind(notice, 0) == 0; }),
              1)
        << "told more than once";
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Finished."), finishedRuns);
  }

  test::ScratchDir dir;
  uint64_t startMs = 0, endMs = 0;
};

TEST_F(SaverRecoveryNotesTest, TheFinishedWorkOfAnInterruptedRunIsLoggedFirst) {
  EngineRun run;
  run.StartPath = u"C:";
  run.Action = 0;
  SystemDefragHost().RunEngine(run);
  SystemDefragHost().RunEngine(run);
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries[0].rfind("Disk 'C:\\': ", 0), 0u) << log.entries[0];
  ExpectNoticeFirstAndOnce(2);
}

// A first run finds no settings, and the failed reads ask the engine for their error texts
// before the engine call: the images must still reach the machine that the run logs and uses.
TEST_F(SaverRecoveryNotesTest, TheWholeThreadLogsTheNoticeWithoutSettings) {
  DefragThread(SystemDefragHost());
  ExpectNoticeFirstAndOnce(1);
}

// The engine's start would overwrite a stop that the window asked for while the images were
// opened: the host leaves the engine alone then, and the stop stands.
TEST_F(SaverRecoveryNotesTest, ADismissalWhileTheImagesOpenIsNotLost) {
  FrontEnd().ThreadState = ThreadStopRequested;
  FrontEnd().RunState = RunStateStopRequested;
  EngineRun run;
  run.StartPath = u"C:";
  SystemDefragHost().RunEngine(run);
  ExpectNoticeFirstAndOnce(0);
  EXPECT_EQ(FrontEnd().RunState, RunStateStopRequested);
  EXPECT_EQ(std::count(log.entries.begin(), log.entries.end(), "Phase 1: Analyze"), 0);
}

}  // namespace
}  // namespace zorbinax
